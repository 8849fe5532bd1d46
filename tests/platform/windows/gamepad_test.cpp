// The XInput reader as far as a machine without pads can show it.
#include "platform/gamepad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::platform {
namespace {

TEST(WindowsGamepad, TheListIsFixedAndNamesNoPadAsVirtual) {
  ASSERT_TRUE(gamepad_reader_available()) << "no XInput library found";
  const auto pads = list_gamepads();
  EXPECT_LE(pads.size(), 4u);
  for (const auto& pad : pads) {
    std::string name = pad.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(name.find("vjoy"), std::string::npos);
    EXPECT_EQ(name.find("virtual"), std::string::npos);
    EXPECT_FALSE(name.empty());
  }
  const auto again = list_gamepads();
  ASSERT_EQ(again.size(), pads.size());
  for (std::size_t i = 0; i < pads.size(); ++i) EXPECT_EQ(again[i].id, pads[i].id);
}

TEST(WindowsGamepad, ReadingOrWaitingOnSlotsThatHadNoPadAtStartEndsAtOnce) {
  const auto pads = list_gamepads();
  std::vector<int> empty_slots;
  for (int slot = -1; slot <= 4; ++slot) {
    if (std::any_of(pads.begin(), pads.end(), [slot](const GamepadInfo& p) { return p.id == slot; })) continue;
    SCOPED_TRACE(slot);
    EXPECT_THROW(read_gamepad(slot), std::runtime_error);
    empty_slots.push_back(slot);
  }
  wait_gamepads(empty_slots);  // nothing to wait for
}

}  // namespace
}  // namespace tavrel::platform
