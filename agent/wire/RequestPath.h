#pragma once
// The request paths the client may send to the Agent: one leading '/' (never "//"), no
// '@', blank, control character or byte 0x7F anywhere, and not empty. Paths read from
// the Agent's replies pass this test before they are kept.

#include <string_view>

namespace Agent
{
[[nodiscard]] bool IsSafeRequestPath(std::string_view path);
} // namespace Agent
