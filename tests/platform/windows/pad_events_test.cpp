#include "platform/windows/pad_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrel::platform::windows {
namespace {

std::string text(const std::vector<PadEvent>& events) {
  std::string out;
  for (const auto& e : events) out += (out.empty() ? "" : " ") + e.code + "=" + std::to_string(e.state);
  return out;
}

TEST(PadStateEvents, AnUnchangedStateMakesNoEvents) {
  PadState pad;
  pad.thumb_lx = 1234;
  pad.buttons = pad_button::kA | pad_button::kDpadUp;
  EXPECT_TRUE(pad_state_events(pad, pad).empty());
}

struct ChangeCase {
  const char* label;
  std::function<void(PadState&)> change;
  const char* events;  // without the closing SYN_REPORT
};

TEST(PadStateEvents, EachChangeFromRestGivesItsEventThenASync) {
  const ChangeCase cases[] = {
      {"left stick full right", [](PadState& p) { p.thumb_lx = 32767; }, "ABS_X=32767"},
      {"left stick full left", [](PadState& p) { p.thumb_lx = -32768; }, "ABS_X=-32768"},
      // Up is positive, as XInput reports it: no inversion.
      {"left stick forward", [](PadState& p) { p.thumb_ly = 32767; }, "ABS_Y=32767"},
      {"left stick back", [](PadState& p) { p.thumb_ly = -20000; }, "ABS_Y=-20000"},
      {"right stick left", [](PadState& p) { p.thumb_rx = -32768; }, "ABS_RX=-32768"},
      {"right stick forward", [](PadState& p) { p.thumb_ry = 100; }, "ABS_RY=100"},
      {"left trigger", [](PadState& p) { p.left_trigger = 255; }, "ABS_Z=255"},
      {"right trigger", [](PadState& p) { p.right_trigger = 17; }, "ABS_RZ=17"},
      {"pad left", [](PadState& p) { p.buttons = pad_button::kDpadLeft; }, "ABS_HAT0X=-1"},
      {"pad right", [](PadState& p) { p.buttons = pad_button::kDpadRight; }, "ABS_HAT0X=1"},
      {"pad up", [](PadState& p) { p.buttons = pad_button::kDpadUp; }, "ABS_HAT0Y=-1"},
      {"pad down", [](PadState& p) { p.buttons = pad_button::kDpadDown; }, "ABS_HAT0Y=1"},
      {"pad up and right", [](PadState& p) { p.buttons = pad_button::kDpadUp | pad_button::kDpadRight; },
       "ABS_HAT0X=1 ABS_HAT0Y=-1"},
      {"A", [](PadState& p) { p.buttons = pad_button::kA; }, "BTN_SOUTH=1"},
      {"B", [](PadState& p) { p.buttons = pad_button::kB; }, "BTN_EAST=1"},
      {"X", [](PadState& p) { p.buttons = pad_button::kX; }, "BTN_NORTH=1"},
      {"Y", [](PadState& p) { p.buttons = pad_button::kY; }, "BTN_WEST=1"},
      {"shoulders", [](PadState& p) { p.buttons = pad_button::kLeftShoulder | pad_button::kRightShoulder; },
       "BTN_TL=1 BTN_TR=1"},
      {"back and start", [](PadState& p) { p.buttons = pad_button::kBack | pad_button::kStart; },
       "BTN_SELECT=1 BTN_START=1"},
      {"stick clicks", [](PadState& p) { p.buttons = pad_button::kLeftThumb | pad_button::kRightThumb; },
       "BTN_THUMBL=1 BTN_THUMBR=1"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.label);
    PadState after;
    c.change(after);
    EXPECT_EQ(text(pad_state_events(PadState{}, after)), std::string(c.events) + " SYN_REPORT=0");
    // And back to rest: the same codes, at their rest values.
    const auto back = pad_state_events(after, PadState{});
    ASSERT_FALSE(back.empty());
    for (std::size_t i = 0; i + 1 < back.size(); ++i) EXPECT_EQ(back[i].state, 0) << back[i].code;
    EXPECT_EQ(back.back().code, "SYN_REPORT");
  }
}

TEST(PadStateEvents, ManyChangesInOneReportComeInAFixedOrderWithOneSync) {
  PadState before;
  before.thumb_lx = 10;
  before.buttons = pad_button::kA;
  PadState after = before;
  after.buttons = pad_button::kB;  // A released, B pressed
  after.thumb_rx = -5;
  after.thumb_lx = -32768;
  after.right_trigger = 3;
  EXPECT_EQ(text(pad_state_events(before, after)),
            "ABS_X=-32768 ABS_RX=-5 ABS_RZ=3 BTN_SOUTH=0 BTN_EAST=1 SYN_REPORT=0");
}

TEST(PadStateEvents, OnlyTheSticksThatMovedReport) {
  PadState before;
  before.thumb_lx = 500;
  before.thumb_ly = -700;
  before.thumb_rx = 900;
  PadState after = before;
  after.thumb_ly = -701;
  EXPECT_EQ(text(pad_state_events(before, after)), "ABS_Y=-701 SYN_REPORT=0");
}

TEST(PadStateEvents, TheWholeStateGivesEveryValueInTheSameOrder) {
  PadState state;
  state.thumb_lx = 32767;
  state.thumb_ry = -3;
  state.left_trigger = 9;
  state.buttons = pad_button::kDpadUp | pad_button::kY;
  EXPECT_EQ(text(pad_state_events(state)),
            "ABS_X=32767 ABS_Y=0 ABS_RX=0 ABS_RY=-3 ABS_Z=9 ABS_RZ=0 ABS_HAT0X=0 ABS_HAT0Y=-1 BTN_SOUTH=0 BTN_EAST=0 "
            "BTN_NORTH=0 BTN_WEST=1 BTN_TL=0 BTN_TR=0 BTN_SELECT=0 BTN_START=0 BTN_THUMBL=0 BTN_THUMBR=0 "
            "SYN_REPORT=0");
  // A pad at rest too: nothing is left out because it did not change.
  EXPECT_EQ(pad_state_events(PadState{}).size(), 19u);
}

}  // namespace
}  // namespace tavrel::platform::windows
