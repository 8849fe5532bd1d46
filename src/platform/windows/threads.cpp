#include "platform/windows/threads.h"

#include <cstdio>
#include <stdexcept>

namespace tavrel::platform::windows {

Handshake::Handshake() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (event_ == nullptr) throw std::runtime_error("cannot create an event: " + error_text(GetLastError()));
}

Handshake::~Handshake() { CloseHandle(event_); }

void Handshake::done() { SetEvent(event_); }

void Handshake::wait(const std::string& what, DWORD limit) const {
  const DWORD rc = WaitForSingleObject(event_, limit);
  if (rc == WAIT_OBJECT_0) return;
  if (rc == WAIT_TIMEOUT) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limit / 1000.0);
    throw std::runtime_error("cannot start " + what + ": it did not answer within " + seconds + " s");
  }
  throw std::runtime_error("cannot start " + what + ": " + error_text(GetLastError()));
}

DWORD start_thread(LPTHREAD_START_ROUTINE run, void* context, const std::string& what) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, run, context, 0, &id);
  if (thread == nullptr) throw std::runtime_error("cannot start " + what + ": " + error_text(GetLastError()));
  CloseHandle(thread);
  return id;
}

}  // namespace tavrel::platform::windows
