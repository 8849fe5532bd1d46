#pragma once
// The Windows backend's own threads: plain Win32 threads that start, hand
// over and lock with Win32 primitives only. With MinGW, std::thread (and
// std::promise, std::call_once, thread_local) run through winpthreads, which
// recycles its per-thread records. When a thread returns before it has been
// detached (the stick monitor does at once when no pad is present), its
// record goes back to the pool while the thread's exit still works on it:
// the next std::thread started may get that record and have it cleared under
// it, and then never runs or spins for ever at its first thread-local access.
// A Win32 thread takes no record when it starts, and the backend's own code
// on these threads makes no winpthreads calls.
#include <string>

#include "platform/windows/win32.h"

namespace tavrel::platform::windows {

// How long start-up waits for a thread to answer before it gives up.
inline constexpr DWORD kHandshakeLimit = 5000;  // [ms]

// Set once by a new thread when it is ready; awaited, with a time limit, by
// the thread that started it.
class Handshake {
 public:
  Handshake();  // throws std::runtime_error when the system has no event to give
  ~Handshake();
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  void done();

  // Returns once done() has been called. Throws std::runtime_error
  // "cannot start <what>: it did not answer within <limit> s" when the limit
  // passes first: start-up then ends with that message instead of hanging.
  void wait(const std::string& what, DWORD limit = kHandshakeLimit) const;

 private:
  HANDLE event_;
};

// Starts `run(context)` on a new thread that runs until the process ends, at
// normal priority. Returns its id. Throws std::runtime_error naming `what`.
DWORD start_thread(LPTHREAD_START_ROUTINE run, void* context, const std::string& what);

// An SRW lock held exclusively for a scope.
class SrwGuard {
 public:
  explicit SrwGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~SrwGuard() { ReleaseSRWLockExclusive(&lock_); }
  SrwGuard(const SrwGuard&) = delete;
  SrwGuard& operator=(const SrwGuard&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace tavrel::platform::windows
