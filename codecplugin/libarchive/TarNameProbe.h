#pragma once

// Whether libarchive's pax writer stores names as the bytes they are. It converts a name to UTF-8 on the
// way into a pax record, and that conversion normalizes (an NFD name becomes NFC) and joins a CESU-8
// pair into one character; a name it cannot convert at all it stores as bytes by itself.
#include <string>
#include <vector>

namespace NPlugin {

// names: bytes as they go to the writer. False when any would be stored otherwise; call inside a
// CUtf8LocaleScope.
bool PaxKeepsNames(const std::vector<std::string> &names);

} // namespace NPlugin
