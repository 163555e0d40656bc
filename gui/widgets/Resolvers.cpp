/*
 * Holds the two resolvers and the current font family as shared state behind accessor functions,
 * and follows "{key}" references to a final text. Widgets read this state when they localize, so
 * resolvers and family have to be set before that.
 */
#include "gui/widgets/Resolvers.h"

#include "gui/strings/LanguageFontFamily.h"

namespace ui
{
namespace
{
Resolver& TextResolver()
{
    // Built on first use, so it does not depend on the order in which globals are initialized.
    static Resolver resolver;
    return resolver;
}

Resolver& ImageResolver()
{
    static Resolver resolver;
    return resolver;
}

std::string& CurrentFamily()
{
    static std::string family = kDefaultFontFamily;
    return family;
}

bool IsReference(const std::string& text)
{
    // At least three characters, so "{}" with no key is plain text.
    return text.size() >= 3 && text.front() == '{' && text.back() == '}';
}
} // namespace

void SetTextResolver(Resolver resolver)
{
    TextResolver() = std::move(resolver);
}

void SetImageResolver(Resolver resolver)
{
    ImageResolver() = std::move(resolver);
}

std::string ResolveText(const std::string& source)
{
    return TextResolver()(source);
}

std::string ResolveImageName(const std::string& source)
{
    return ImageResolver()(source);
}

const std::string& CurrentFontFamily()
{
    return CurrentFamily();
}

const std::string& DefaultFontFamily()
{
    static const std::string family = kDefaultFontFamily;
    return family;
}

void ReloadFonts()
{
    SetCurrentFontFamily(Bootstrapper::GetLanguageFontFamily());
}

void SetCurrentFontFamily(const std::string& languageFamily)
{
    CurrentFamily() = languageFamily.empty() ? DefaultFontFamily() : languageFamily;
}

std::string ResolveReference(const std::string& text, const std::function<bool(std::string& key)>& lookup,
                             const Resolver& localize)
{
    std::string current = text;
    for (int depth = 0; depth < kMaxReferenceDepth; ++depth)
    {
        if (!IsReference(current))
        {
            return current;
        }
        std::string key = current.substr(1, current.size() - 2);
        // The lookup overwrites the key with its value. If "a" holds "{b}" and "b" has no value,
        // "{a}" becomes "{b}" and ends as localize("b").
        if (!lookup(key))
        {
            return localize(key);
        }
        current = std::move(key);
    }
    return current;
}
} // namespace ui
