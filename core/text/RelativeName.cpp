/*
 * Tests relative names by walking their components with NextComponent, without changing or copying
 * them. The two tests cover different rules: IsSafeRelativeName accepts "a//b" and "./a", while
 * HasOnlyPlainComponents accepts "..", so a caller that wants both sets of rules must call both.
 */
#include "core/text/RelativeName.h"

#include <string_view>

namespace Halvorne::File
{
namespace
{
// The component of name that starts at start; start moves past its separator.
std::string_view NextComponent(const std::string& name, std::size_t* start)
{
    std::size_t end = name.find_first_of("/\\", *start);
    if (end == std::string::npos)
    {
        end = name.size();
    }
    const std::string_view component(name.data() + *start, end - *start);
    *start = end + 1;
    return component;
}
} // namespace

bool IsSafeRelativeName(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || name[0] == '\\')
    {
        return false;
    }
    for (std::size_t start = 0; start <= name.size();)
    {
        // The whole component is compared, so "a..b" passes.
        if (NextComponent(name, &start) == "..")
        {
            return false;
        }
    }
    return true;
}

bool HasOnlyPlainComponents(const std::string& name)
{
    if (name.empty())
    {
        return false;
    }
    // start may equal the size: for "a/" that last round yields the empty component after the
    // separator, which is refused. Without a further separator, start becomes size + 1 and the
    // loop ends.
    for (std::size_t start = 0; start <= name.size();)
    {
        const std::string_view component = NextComponent(name, &start);
        if (component.empty() || component == ".")
        {
            return false;
        }
    }
    return true;
}
} // namespace Halvorne::File
