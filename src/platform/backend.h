#pragma once

namespace tavrel::platform {

// Called once by main before anything else. The native backends set up the
// console and the timer; the headless backend starts reading its commands.
void backend_init();

}  // namespace tavrel::platform
