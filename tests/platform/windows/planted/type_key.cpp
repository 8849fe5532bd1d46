// Types one key on the desktop that every program under this Wine prefix
// shares, as a keyboard would:  type_key <virtual-key code, hex>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

namespace {

UINT send(WORD vk, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &input, sizeof input);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto vk = static_cast<WORD>(std::strtoul(argv[1], nullptr, 16));
  if (send(vk, true) != 1) return 1;
  Sleep(30);
  return send(vk, false) == 1 ? 0 : 1;
}
