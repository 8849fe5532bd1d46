#pragma once

namespace tavrel::platform {

// Plays one tone of `hertz` for `milliseconds` and returns when it has ended.
void beep(int hertz, int milliseconds);

}  // namespace tavrel::platform
