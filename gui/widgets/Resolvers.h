#pragma once
// The widget library's global state: the text and image resolvers the GUI controller
// installs (so a layout can name localised strings and images indirectly), and the font
// family texts are drawn in. Main thread only.

#include <functional>
#include <string>

namespace ui
{
using Resolver = std::function<std::string(const std::string&)>;

void SetTextResolver(Resolver resolver);
void SetImageResolver(Resolver resolver);
// Through the installed resolver; without one, std::bad_function_call (installing the
// resolvers before the first screen is the controller's duty).
[[nodiscard]] std::string ResolveText(const std::string& source);
[[nodiscard]] std::string ResolveImageName(const std::string& source);

constexpr const char* kDefaultFontFamily = "Halvorne";

// "Halvorne" until ReloadFonts picks the current language's family.
[[nodiscard]] const std::string& CurrentFontFamily();
[[nodiscard]] const std::string& DefaultFontFamily();
// The current language's first installed family, or the default family when it names
// none that is installed.
void ReloadFonts();
// The same decision for a family already looked up (empty: none installed).
void SetCurrentFontFamily(const std::string& languageFamily);

// A text "{key}" is a reference: while lookup(key) gives a value, the value is resolved
// again (a value may itself be a reference); a key without a value gives
// localize(key). Any other text comes back unchanged. References that lead back to
// themselves stop after kMaxReferenceDepth steps with the last reference unchanged.
constexpr int kMaxReferenceDepth = 16;
[[nodiscard]] std::string ResolveReference(const std::string& text,
                                           const std::function<bool(std::string& key)>& lookup,
                                           const Resolver& localize);
} // namespace ui
