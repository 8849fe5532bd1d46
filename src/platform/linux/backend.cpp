#include "platform/backend.h"

namespace tavrel::platform {

// Nothing to prepare: the console writer flushes every line, and the devices
// open when the program first asks for them.
void backend_init() {}

// A terminal program: the console is the pilot's own terminal, which keeps
// the message after the program has ended.
void restore_console() {}

void hold_console_after_error() {}

}  // namespace tavrel::platform
