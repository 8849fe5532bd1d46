// Types one key on the desktop that every program under this Wine prefix
// shares, as a keyboard would:  type_key <virtual-key code, hex>
#include <cstdlib>

#include "platform/windows/test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto vk = static_cast<WORD>(std::strtoul(argv[1], nullptr, 16));
  if (tavrel::test::send_key_input(vk, true) != 1) return 1;
  Sleep(30);
  return tavrel::test::send_key_input(vk, false) == 1 ? 0 : 1;
}
