#pragma once

namespace tavrel::platform {

// Called once by main before anything else. The native backends set up the
// console and the timer; the headless backend starts reading its commands.
void backend_init();

}  // namespace tavrel::platform

namespace tavrel::platform {

// Called by main after a failure has been printed, just before the program
// ends. Where the program owns its console window alone (started by a double
// click), the window would vanish with the message: this waits for Enter.
void hold_console_after_error();

}  // namespace tavrel::platform
