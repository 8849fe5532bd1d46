#include "platform/windows/key_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel::platform::windows {
namespace {

constexpr int kLeftCtrl = 0xA2;
constexpr int kRightCtrl = 0xA3;
constexpr int kF8 = 0x77;
constexpr int kF9 = 0x78;

class KeyRouterTest : public ::testing::Test {
 protected:
  void hook(const std::string& name) {
    router.add_hook(name, require_key(name), [this](const KeyEvent& e) {
      calls.push_back(e.name + (e.action == KeyAction::Down ? " down" : " up"));
    });
  }
  void hotkey(const std::string& name) {
    router.add_hotkey(require_key(name), [this, name] { calls.push_back(name + " pressed"); });
  }
  void key(int vk, bool down) {
    for (const auto& call : router.route(vk, down)) call();
  }

  KeyRouter router;
  std::vector<std::string> calls;
};

TEST_F(KeyRouterTest, PauseKeyDeliversEveryDownIncludingRepeatsAndTheUp) {
  hook("left ctrl");
  key(kLeftCtrl, true);
  key(kLeftCtrl, true);  // auto-repeat
  key(kLeftCtrl, true);
  key(kLeftCtrl, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"left ctrl down", "left ctrl down", "left ctrl down", "left ctrl up"}));
}

TEST_F(KeyRouterTest, HotkeyFiresOncePerPressWhateverTheRepeats) {
  hotkey("f9");
  key(kF9, true);
  key(kF9, true);
  key(kF9, true);
  key(kF9, false);
  key(kF9, true);
  key(kF9, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"f9 pressed", "f9 pressed"}));
}

TEST_F(KeyRouterTest, KeyUpWithoutItsDownStillReachesTheHookButFiresNoHotkey) {
  // Held before the program started: only the release is seen.
  hook("left ctrl");
  hotkey("f8");
  key(kLeftCtrl, false);
  key(kF8, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"left ctrl up"}));
}

TEST_F(KeyRouterTest, HooksAndHotkeysOnOtherKeysStayQuietWhileOneIsWorked) {
  hook("left ctrl");
  hotkey("f9");
  hotkey("f8");
  key(kLeftCtrl, true);
  key(kF9, true);
  key(kLeftCtrl, true);  // repeats of ctrl while f9 is down
  key(kF9, false);
  key(kF8, true);
  key(kF8, false);
  key(kLeftCtrl, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"left ctrl down", "f9 pressed", "left ctrl down", "f8 pressed",
                                             "left ctrl up"}));
}

TEST_F(KeyRouterTest, HotkeyOfAGenericModifierFiresOnceWhileEitherSideIsHeld) {
  hotkey("ctrl");
  key(kLeftCtrl, true);
  key(kRightCtrl, true);  // the other side joins: still the same press
  key(kLeftCtrl, false);
  key(kRightCtrl, false);
  key(kRightCtrl, true);  // a new press
  EXPECT_EQ(calls, (std::vector<std::string>{"ctrl pressed", "ctrl pressed"}));
}

TEST_F(KeyRouterTest, HookAndHotkeyOnTheSameKeyBothFireInRegistrationOrder) {
  hotkey("f8");
  hook("f8");
  key(kF8, true);
  key(kF8, true);
  key(kF8, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"f8 pressed", "f8 down", "f8 down", "f8 up"}));
}

TEST_F(KeyRouterTest, EventsCarryTheNameAsTheCallerSpelledIt) {
  hook("Left Control");
  key(kLeftCtrl, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"Left Control down"}));
}

// Which virtual-key codes reach a key of the name table: the low-level hook
// reports the sided codes of the modifiers, never the generic ones.
struct CodeCase {
  const char* name;
  int vk;
  bool reaches;
};

TEST_F(KeyRouterTest, KeyNamesMatchTheSystemsCodesWithSidesDistinguished) {
  const CodeCase cases[] = {
      {"left ctrl", kLeftCtrl, true},  {"left ctrl", kRightCtrl, false}, {"left ctrl", 0x11, false},
      {"right ctrl", kRightCtrl, true}, {"right ctrl", kLeftCtrl, false}, {"ctrl", kLeftCtrl, true},
      {"ctrl", kRightCtrl, true},      {"left shift", 0xA0, true},       {"left shift", 0xA1, false},
      {"right shift", 0xA1, true},     {"left alt", 0xA4, true},         {"right alt", 0xA5, true},
      {"right alt", 0xA4, false},      {"f8", kF8, true},                {"f8", kF9, false},
      {"f9", kF9, true},               {"f12", 0x7B, true},              {"a", 0x41, true},
      {"7", 0x37, true},               {"num 5", 0x65, true},            {"num 5", 0x35, false},
      {"page up", 0x21, true},         {"space", 0x20, true},            {"esc", 0x1B, true},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / vk " + std::to_string(c.vk));
    KeyRouter fresh;
    int fired = 0;
    fresh.add_hook(c.name, require_key(c.name), [&fired](const KeyEvent&) { ++fired; });
    for (const auto& call : fresh.route(c.vk, true)) call();
    EXPECT_EQ(fired, c.reaches ? 1 : 0);
  }
}

}  // namespace
}  // namespace tavrel::platform::windows
