/*
 * Upper-cases a text in place by the current C locale and looks for characters unfit for file
 * names; both accept null.
 */
#include "core/text/String.h"

#include <cctype>
#include <cstring>

namespace Halvorne::String
{
void ToUpper(char* text)
{
    if (!text)
    {
        return;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (; *text; ++text)
    {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

bool HasInvalidFileNameChar(const char* text)
{
    return text && std::strpbrk(text, "*/:><|?\"") != nullptr;
}
} // namespace Halvorne::String
