#pragma once
// HTTP dates in the one form servers send (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"),
// independent of the process locale.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace HttpPeer
{
std::string FormatHttpDate(std::time_t time);
// Nothing when the text is not an IMF-fixdate.
std::optional<std::time_t> ParseHttpDate(std::string_view text);
} // namespace HttpPeer
