#include "platform/backend.h"

#include <cstdio>

#include "platform/windows/win32.h"

namespace tavrel::platform {

void backend_init() {
  // Lines are UTF-8 (the gamepad warning is Chinese). The console shows them
  // as such once its code page is UTF-8, provided each line reaches it in one
  // write: a character split across writes would show as garbage, so standard
  // output is fully buffered and flushed after every line.
  SetConsoleOutputCP(CP_UTF8);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);
}

}  // namespace tavrel::platform

namespace tavrel::platform {

void hold_console_after_error() {
  // Only when no other program (a command prompt) shares the console and both
  // the keyboard and the screen are really the console: a program started
  // with pipes or without input must never block here.
  DWORD ids[2];
  const DWORD sharing = GetConsoleProcessList(ids, 2);
  const auto is_console = [](DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
  };
  if (sharing != 1 || !is_console(STD_INPUT_HANDLE) || !is_console(STD_OUTPUT_HANDLE)) return;
  std::fputs("Press Enter to close this window.\n", stdout);
  std::fflush(stdout);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace tavrel::platform
