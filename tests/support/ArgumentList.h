#pragma once
// The argv or envp form of a list of texts, for posix_spawn and exec: pointers into the
// texts (which must outlive it), ended by a null pointer.

#include <string>
#include <vector>

namespace TestSupport
{
inline std::vector<char*> ArgumentList(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
    {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace TestSupport
