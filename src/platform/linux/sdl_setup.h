#pragma once
// SDL2 for the pads and the tones: started once per subsystem, with the hints
// that keep it from touching what is not its business.
#include <string>

namespace tavrel::platform::linux_backend {

// Starts the SDL subsystems `flags` (SDL_INIT_*) if they are not running yet.
// False, with SDL's reason in `error`, when they cannot start. Safe from any
// thread.
bool start_sdl(unsigned flags, std::string& error);

}  // namespace tavrel::platform::linux_backend
