#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/windows/threads.h"
#include "platform/windows/win32.h"

namespace tavrel::platform {
namespace {

SRWLOCK handler_lock = SRWLOCK_INIT;
std::function<void()>* handler = nullptr;  // guarded by handler_lock; never freed
LONG ending = 0;                            // 1 once a request is being served

// Runs on a thread that the system starts for each console event. The system
// ends the process once the handlers of a close, log-off or shut-down event
// return (or after about 5 s), so this one returns only by ending it itself.
BOOL WINAPI on_end_request(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second request while the first is served waits for its end.
  if (InterlockedExchange(&ending, 1) != 0) {
    Sleep(INFINITE);
    return TRUE;
  }
  std::function<void()> call;
  {
    windows::SrwGuard guard(handler_lock);
    if (handler != nullptr) call = *handler;
  }
  if (call) call();
  flush_console(kTerminationFlushLimit);
  std::_Exit(0);
}

}  // namespace

void catch_termination() { SetConsoleCtrlHandler(on_end_request, TRUE); }

void on_termination(std::function<void()> new_handler) {
  auto* fresh = new std::function<void()>(std::move(new_handler));
  windows::SrwGuard guard(handler_lock);
  // The old one is left: a request being served may still copy it.
  handler = fresh;
}

}  // namespace tavrel::platform
