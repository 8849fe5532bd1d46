#pragma once
// The pilot's three keys: the pause key held down, the cyclic mode hotkey and
// the rudder hotkey, each confirmed by a beep and a console line.
#include <string_view>

#include "config/config.h"
#include "platform/keyboard.h"

namespace tavrel {

class Tavrel;

// "on", "hover" or "off"; returns when the sound has ended.
void play_beep(std::string_view kind);

void on_keyboard_event(Tavrel& assist, const platform::KeyEvent& event);
void toggle_cyclic(Tavrel& assist);
void toggle_rudder(Tavrel& assist);

// Pause key hook, then cyclic hotkey, then rudder hotkey. Throws
// std::invalid_argument naming a key the keyboard facility does not know.
void register_operator_keys(Tavrel& assist, const config::Settings& settings);

}  // namespace tavrel
