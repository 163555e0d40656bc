/*
 * Looks a language's font family up in the running bundle's string table, with the current
 * language as the default.
 */
#include "gui/strings/LanguageFontFamily.h"

#include "gui/strings/StringTable.h"

namespace Bootstrapper
{
std::string GetLanguageFontFamily(const std::string& code)
{
    return StringTable::Instance().GetFontFamily(code);
}

std::string GetLanguageFontFamily()
{
    return GetLanguageFontFamily(StringTable::Instance().CurrentLanguage());
}
} // namespace Bootstrapper
