#include "platform/backend.h"
#include "platform/os.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/windows/vjoy_library.h"
#include "platform/windows/win32.h"

namespace tavrel::platform {
namespace {

// What backend_init found, for restore_console. Written once before the
// control handler is installed and never again.
struct FoundConsole {
  UINT output_code_page = 0;  // 0: not changed
  HANDLE input = nullptr;
  DWORD input_mode = 0;
  bool input_mode_changed = false;
};
FoundConsole found;

void put_console_back() {
  if (found.output_code_page != 0) SetConsoleOutputCP(found.output_code_page);
  // Without the extended flags bit the console would keep QuickEdit off.
  if (found.input_mode_changed) SetConsoleMode(found.input, found.input_mode | ENABLE_EXTENDED_FLAGS);
}

// Runs on a thread of the system's when the pilot interrupts the program or
// closes its window. The console may belong to a command prompt that lives on,
// so it gets its code page and input mode back; then the system's own handler
// ends the process as before.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) put_console_back();
  return FALSE;
}

}  // namespace

void backend_init() {
  // Before anything loads a library: no library is ever taken from the
  // working folder or the PATH.
  windows::restrict_library_search();

  // Lines are UTF-8 (the gamepad warning is Chinese). The console shows them
  // as such once its code page is UTF-8, provided each line reaches it in one
  // write: a character split across writes would show as garbage, so standard
  // output is fully buffered and flushed after every line.
  const UINT code_page = GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) found.output_code_page = code_page;
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);

  // A click in the window would start a QuickEdit selection, and while one is
  // open every write to the console waits. The console writer never holds up
  // the loop, but its lines would stop; clicks in the window select nothing.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) &&
      (mode & ENABLE_QUICK_EDIT_MODE) != 0) {
    // The extended flags bit makes the console take the QuickEdit and insert
    // bits from this value; the others stay as they were.
    if (SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE))) {
      found.input = input;
      found.input_mode = mode;
      found.input_mode_changed = true;
    }
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void restore_console() { put_console_back(); }

void hold_console_after_error() {
  // A program started with pipes or without input must never block here.
  if (!console_is_own_window()) return;
  console_line("Press Enter to close this window.");
  flush_console();
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace tavrel::platform
