#pragma once
// The font family a language's texts are drawn in: the first installed family of the
// language's font list in the string table; empty when it names none that is installed.

#include <string>

namespace Bootstrapper
{
[[nodiscard]] std::string GetLanguageFontFamily(const std::string& code);
// The same for the current language.
[[nodiscard]] std::string GetLanguageFontFamily();
} // namespace Bootstrapper
