#pragma once
// Text helpers of the Locator's answers.

#include "core/text/PathText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Bootstrapper
{
// Joins a folder and a name into a path of at most size - 1 characters (the buffers the
// Locator's paths have always had); empty when the result would not fit, so a cut path
// is never acted on, and empty for an unknown (empty) folder, so a name is never taken
// relative to wherever the run was started.
[[nodiscard]] inline std::string CheckedJoin(const std::string& base, const char* name, unsigned size)
{
    if (base.empty())
    {
        return {};
    }
    std::vector<char> buffer(size);
    if (!Halvorne::File::JoinPathChecked(buffer.data(), size, base.c_str(), name))
    {
        return {};
    }
    return std::string(buffer.data());
}

// ASCII letters in lower case; other bytes as they are.
[[nodiscard]] inline std::string LowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}
} // namespace Bootstrapper
