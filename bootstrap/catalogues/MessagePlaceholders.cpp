#include "bootstrap/catalogues/MessagePlaceholders.h"

namespace Bootstrapper
{
void FillMessagePlaceholders(std::string& text, const ErrorDetails& details)
{
    for (const auto& [key, value] : details)
    {
        FillPlaceholder(text, key, value);
    }
}

void FillPlaceholder(std::string& text, const std::string& key, const std::string& value)
{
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
            for (const char* suffix : {":bytes}", ":bps}"})
            {
                if (text.compare(q, std::char_traits<char>::length(suffix), suffix) == 0)
                {
                    length = needle.size() + std::char_traits<char>::length(suffix);
                    break;
                }
            }
        }
        if (length > 0)
        {
            text.replace(p, length, value);
            p = text.find(needle, p + value.size());
        }
        else
        {
            p = text.find(needle, q);
        }
    }
}
} // namespace Bootstrapper
