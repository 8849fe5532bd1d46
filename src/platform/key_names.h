#pragma once
// The key names of the configuration ("f8", "left ctrl", ...) and the Windows
// virtual-key codes they stand for. Names are matched ignoring letter case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::platform {

struct KeyName {
  std::string name;       // canonical, lower case
  std::vector<int> codes;  // virtual-key codes; a generic "ctrl" has both sides
};

// The whole table, in a fixed order.
const std::vector<KeyName>& key_table();

// The table entry for `name` (any letter case, surrounding blanks ignored),
// or nothing when the name is unknown.
std::optional<KeyName> find_key(std::string_view name);

// Like find_key, but throws std::invalid_argument with a message that names
// the key and says where the names are listed.
KeyName require_key(std::string_view name);

}  // namespace tavrel::platform
