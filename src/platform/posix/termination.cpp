#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/os.h"

namespace tavrel::platform {
namespace {

struct Termination {
  std::mutex mutex;
  std::function<void()> handler;  // guarded by mutex
};

Termination& termination() {
  // Never destroyed: the signal thread may use it while the process ends.
  static Termination* t = new Termination;
  return *t;
}

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signals are blocked in every thread and taken here, on an ordinary
// thread, so that the handler may lock, write and print: nothing of that is
// allowed inside a signal handler.
[[noreturn]] void wait_for_end_signal(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(termination().mutex);
    handler = termination().handler;
  }
  if (handler) handler();
  flush_console(kTerminationFlushLimit);
  std::_Exit(0);
}

}  // namespace

void catch_termination() {
  // Threads started later inherit the mask, so no other thread takes them.
  const sigset_t set = end_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(wait_for_end_signal, set).detach();
}

void on_termination(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(termination().mutex);
  termination().handler = std::move(handler);
}

}  // namespace tavrel::platform
