/*
 * Builds the text in one pass from left to right; inserted arguments are not scanned again, so a
 * '%' inside one stays plain.
 */
#include "gui/strings/PositionalFormat.h"

#include "gui/strings/StringTable.h"

namespace Bootstrapper
{
std::string FormatPositional(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string out;
    out.reserve(format.size());
    std::size_t i = 0;
    while (i < format.size())
    {
        if (format[i] != '%')
        {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%')
        {
            out += '%';
            i += 2;
            continue;
        }
        // Digits and a closing '%'; the number is read no further than the argument count needs.
        std::size_t end = i + 1;
        std::size_t index = 0;
        bool tooLarge = false;
        while (end < format.size() && format[end] >= '0' && format[end] <= '9')
        {
            index = index * 10 + static_cast<std::size_t>(format[end] - '0');
            // The flag stays set once the number passes the argument count, so a digit run long
            // enough to wrap index cannot end as a valid one.
            tooLarge = tooLarge || index > arguments.size();
            ++end;
        }
        if (end > i + 1 && end < format.size() && format[end] == '%' && !tooLarge && index >= 1 &&
            index <= arguments.size())
        {
            out += arguments[index - 1];
            i = end + 1;
            continue;
        }
        // Only the '%' is consumed, so a closing '%' may open the next placeholder: with one
        // argument, "%9%1%" gives "%9" and then that argument.
        out += '%';
        ++i;
    }
    return out;
}

std::string FormatLocalizedPositional(const std::string& key, const std::vector<std::string>& arguments)
{
    return FormatPositional(GetLocalizedString(key), arguments);
}
} // namespace Bootstrapper
