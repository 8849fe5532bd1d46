// Start-up hand-shakes with the backend's own threads: one that never answers
// ends start-up with an error that names it, instead of hanging.
#include "platform/windows/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavrel::platform::windows {
namespace {

struct Started {
  Handshake ready;
  DWORD seen_id = 0;  // written by the new thread before ready
};

DWORD WINAPI answer(void* context) {
  auto& started = *static_cast<Started*>(context);
  started.seen_id = GetCurrentThreadId();
  started.ready.done();
  return 0;
}

TEST(WindowsThreads, AStartedThreadAnswersItsHandshake) {
  Started started;
  const DWORD id = start_thread(&answer, &started, "the test thread");
  started.ready.wait("the test thread");
  EXPECT_EQ(started.seen_id, id);
  EXPECT_NE(id, GetCurrentThreadId());
}

TEST(WindowsThreads, AHandshakeWithoutAnswerEndsWithAnErrorNamingTheThread) {
  const Handshake silent;
  try {
    silent.wait("the keyboard hook", 50);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot start the keyboard hook: it did not answer within 0.05 s");
  }
}

}  // namespace
}  // namespace tavrel::platform::windows
