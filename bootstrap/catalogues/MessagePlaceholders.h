#pragma once
// Placeholders in error texts: a key between braces ("{filename}"), or a key with a
// format suffix ("{size:bytes}", "{rate:bps}"), which is dropped: the value goes in as
// it is.

#include "bootstrap/catalogues/ErrorDetails.h"

#include <string>
#include <vector>

namespace Bootstrapper
{
// FillPlaceholder for every entry, in key order.
void FillMessagePlaceholders(std::string& text, const ErrorDetails& details);
// Replaces every placeholder of key. "{file" followed by anything but '}' or a known
// suffix is no placeholder ("{filename}" stays for key "file"), and a value holding its
// own placeholder is inserted once, not expanded again.
void FillPlaceholder(std::string& text, const std::string& key, const std::string& value);
// The keys of the placeholders a text holds, in text order: a key of letters, digits and
// '_' between braces, or followed by a known suffix ("{size:bytes}" gives "size").
[[nodiscard]] std::vector<std::string> PlaceholderKeys(const std::string& text);
} // namespace Bootstrapper
