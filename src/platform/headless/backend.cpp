#include <iostream>
#include <string>
#include <thread>

#include "platform/backend.h"
#include "platform/headless/headless.h"

namespace tavrel::platform {

void backend_init() {
  // Commands arrive on standard input for the life of the process; at its end
  // nothing changes and the program runs on until it is killed.
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) headless::process_command(line);
  }).detach();
}

}  // namespace tavrel::platform

namespace tavrel::platform {

void hold_console_after_error() {}

void restore_console() {}

}  // namespace tavrel::platform
