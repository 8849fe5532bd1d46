#include "platform/backend.h"

#include <cstdio>

namespace tavrel::platform {

void backend_init() {
  // Each line reaches the terminal or the pipe whole, as soon as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 14);
}

// A terminal program: the console is the pilot's own terminal, which keeps
// the message after the program has ended.
void restore_console() {}

void hold_console_after_error() {}

}  // namespace tavrel::platform
