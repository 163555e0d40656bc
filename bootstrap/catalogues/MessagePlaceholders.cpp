/*
 * Finds and fills placeholders in message texts. PlaceholderKeys reports which keys a text needs,
 * and FillPlaceholder replaces one key in place; both accept the same endings, so a reported key
 * can also be filled.
 */
#include "bootstrap/catalogues/MessagePlaceholders.h"

namespace Bootstrapper
{
namespace
{
// Each suffix includes the closing brace, so a match reaches the placeholder's end.
constexpr const char* kSuffixes[] = {":bytes}", ":bps}"};

bool IsKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

void FillMessagePlaceholders(std::string& text, const ErrorDetails& details)
{
    for (const auto& [key, value] : details)
    {
        FillPlaceholder(text, key, value);
    }
}

void FillPlaceholder(std::string& text, const std::string& key, const std::string& value)
{
    // The closing brace is left off so that one search finds both the plain and the suffixed form;
    // the character after the key decides.
    const std::string needle = "{" + key;
    std::size_t p = text.find(needle);
    while (p != std::string::npos)
    {
        const std::size_t q = p + needle.size();
        if (q >= text.size())
        {
            return;
        }
        std::size_t length = 0;
        if (text[q] == '}')
        {
            length = needle.size() + 1;
        }
        else if (text[q] == ':')
        {
            for (const char* suffix : kSuffixes)
            {
                if (text.compare(q, std::char_traits<char>::length(suffix), suffix) == 0)
                {
                    // For "{size:bytes}" this is 5 + 7 = 12 characters, the whole placeholder.
                    length = needle.size() + std::char_traits<char>::length(suffix);
                    break;
                }
            }
        }
        if (length > 0)
        {
            text.replace(p, length, value);
            // The search resumes behind the inserted value; otherwise a value containing its own
            // placeholder would loop forever.
            p = text.find(needle, p + value.size());
        }
        else
        {
            p = text.find(needle, q);
        }
    }
}

std::vector<std::string> PlaceholderKeys(const std::string& text)
{
    std::vector<std::string> keys;
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1))
    {
        std::size_t end = open + 1;
        while (end < text.size() && IsKeyCharacter(text[end]))
        {
            ++end;
        }
        // No key, or no room for an ending: the scan goes on from the next brace, so "{{a}" still
        // yields "a".
        if (end == open + 1 || end >= text.size())
        {
            continue;
        }
        bool placeholder = text[end] == '}';
        for (const char* suffix : kSuffixes)
        {
            placeholder = placeholder || text.compare(end, std::char_traits<char>::length(suffix), suffix) == 0;
        }
        if (placeholder)
        {
            // A key used twice in the text is listed twice.
            keys.push_back(text.substr(open + 1, end - open - 1));
        }
    }
    return keys;
}
} // namespace Bootstrapper
