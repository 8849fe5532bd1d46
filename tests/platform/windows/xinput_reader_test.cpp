// The reader's polling over a scripted XInput: each slot answers from a queue
// of reports (the last one repeats) or with an error.
#include "platform/windows/xinput_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::platform::windows {
namespace {

struct Answer {
  unsigned long code;  // 0: the report below
  PadReport report;
};

class XInputReaderTest : public ::testing::Test {
 protected:
  XInputReaderTest()
      : reader([this](unsigned slot, PadReport* report) { return answer(slot, report); }, [this] { ++pauses; }) {}

  static Answer pad(std::uint32_t packet, std::int16_t lx, std::int16_t ly = 0, std::uint16_t buttons = 0) {
    Answer a{0, {}};
    a.report.packet = packet;
    a.report.pad.thumb_lx = lx;
    a.report.pad.thumb_ly = ly;
    a.report.pad.buttons = buttons;
    return a;
  }
  static Answer unplugged() { return Answer{kPadNotConnected, {}}; }

  unsigned long answer(unsigned slot, PadReport* report) {
    asked.push_back(slot);
    auto& queue = script[slot];
    if (queue.empty()) return kPadNotConnected;
    const Answer a = queue.front();
    if (queue.size() > 1) queue.pop_front();
    if (a.code == 0) *report = a.report;
    return a.code;
  }

  std::string next(int id) {
    const auto events = reader.read(id);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? "" : events[0].code + "=" + std::to_string(events[0].state);
  }

  std::map<unsigned, std::deque<Answer>> script;
  std::vector<unsigned> asked;
  int pauses = 0;
  XInputReader reader;
};

TEST_F(XInputReaderTest, TheSlotsThatAnswerAtStartAreListedOnceUnderOneName) {
  script[1] = {pad(7, 0)};
  script[3] = {pad(2, 0)};
  const auto pads = reader.list();
  ASSERT_EQ(pads.size(), 2u);
  EXPECT_EQ(pads[0].id, 1);
  EXPECT_EQ(pads[1].id, 3);
  EXPECT_EQ(pads[0].name, "XInput Gamepad");
  EXPECT_EQ(asked, (std::vector<unsigned>{0, 1, 2, 3}));
  script[0] = {pad(1, 0)};  // plugged in later: not listed
  EXPECT_EQ(reader.list().size(), 2u);
  EXPECT_EQ(asked.size(), 4u);
}

TEST_F(XInputReaderTest, AReadWaitsOnItsOwnSlotForAChangeThenGivesOneEventPerRead) {
  script[0] = {pad(1, 0)};
  script[2] = {pad(5, 4000), pad(5, 4000), pad(5, 4000), pad(6, 4000, -300, 0x1000)};
  reader.list();
  asked.clear();
  EXPECT_EQ(next(2), "ABS_Y=-300");  // the stick held off centre at start made no event
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(next(2), "BTN_SOUTH=1");
  EXPECT_EQ(next(2), "SYN_REPORT=0");
  // Slot 0 is never asked while slot 2 is read.
  EXPECT_EQ(asked, (std::vector<unsigned>{2, 2, 2}));
}

TEST_F(XInputReaderTest, TheSamePacketNumberMeansNoChange) {
  script[0] = {pad(9, 0), pad(9, 1000), pad(10, 2000)};
  reader.list();
  EXPECT_EQ(next(0), "ABS_X=2000");
  EXPECT_EQ(pauses, 1);
}

TEST_F(XInputReaderTest, AnUnpluggedPadFailsAtOnceAndResumesFromItsLastStateWhenBack) {
  script[1] = {pad(40, 1000), pad(41, 2000), unplugged()};
  reader.list();
  EXPECT_EQ(next(1), "ABS_X=2000");
  EXPECT_EQ(next(1), "SYN_REPORT=0");
  const int pauses_before = pauses;
  for (int i = 0; i < 3; ++i) {
    try {
      reader.read(1);
      ADD_FAILURE() << "read an unplugged pad";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("not connected"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(pauses, pauses_before);
  // Back in the same slot, counting its packets afresh: the packet number
  // happens to equal the last one seen, the state does not.
  script[1] = {pad(41, -500)};
  EXPECT_EQ(next(1), "ABS_X=-500");
}

TEST_F(XInputReaderTest, OtherQueryErrorsFailTooAndUnlistedSlotsAreNotAsked) {
  script[0] = {pad(1, 0), Answer{31, {}}};
  reader.list();
  EXPECT_THROW(reader.read(0), std::runtime_error);
  asked.clear();
  for (int id : {-1, 1, 2, 3, 4}) EXPECT_THROW(reader.read(id), std::runtime_error) << id;
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace tavrel::platform::windows
