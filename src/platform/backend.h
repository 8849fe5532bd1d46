#pragma once

namespace tavrel::platform {

// Called once by main before anything else. The native backends set up the
// console, the library search and the timer; the headless backend starts
// reading its commands.
void backend_init();

// Called by main just before the program ends after a failure: the console
// gets back what backend_init changed (Windows: code page and input mode).
void restore_console();

}  // namespace tavrel::platform

namespace tavrel::platform {

// Called by main after a failure has been printed, just before the program
// ends. Where the program owns its console window alone (started by a double
// click), the window would vanish with the message: this waits for Enter.
// The pilot is at that window, so its prompt waits for the console as long
// as it takes.
void hold_console_after_error();

}  // namespace tavrel::platform
