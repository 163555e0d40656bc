#pragma once
// Reads a script in the JSON form of the control interface (POST /_peer/script, see
// README.md). Strict: unknown members, wrong types and senseless combinations are errors,
// so a mistyped script fails loudly instead of quietly serving something else.

#include "tools/httppeer/Reply.h"

#include <string>
#include <string_view>

namespace HttpPeer
{
// The reserved prefix of the control interface; scripts cannot take paths under it.
inline constexpr std::string_view kControlPrefix = "/_peer/";

[[nodiscard]] bool ParseScript(std::string_view json, Script& script, std::string& error);
} // namespace HttpPeer
