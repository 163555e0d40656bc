// Wildcard matching of names: '?' one character, '*' any run, '\' a literal next
// character; letters compare without regard to case.
#include "core/file/FileApi.h"

#include <cctype>

namespace Halvorne::File
{
namespace
{
bool SameNoCase(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Matches one pattern element at *pattern against *name; advances both on success.
// False at the end of the name.
bool MatchOne(const char*& name, const char*& pattern)
{
    if (*name == '\0')
    {
        return false;
    }
    if (*pattern == '?')
    {
        ++pattern;
        ++name;
        return true;
    }
    char literal = *pattern;
    if (literal == '\\' && pattern[1] != '\0')
    {
        literal = pattern[1];
        ++pattern; // a trailing '\' stands for itself
    }
    if (!SameNoCase(*name, literal))
    {
        return false;
    }
    ++pattern;
    ++name;
    return true;
}
} // namespace

// The rule for a run of stars: a following plain character first moves the name to
// its next exact occurrence (none: no match), then the rest of the pattern is tried
// there and at every later position. Trying again only from the most recent run
// finds every match the full recursion would find, in time proportional to
// name × pattern instead of exponential.
bool WildcardMatch(const char* name, const char* pattern)
{
    if (!name || !pattern)
    {
        return false;
    }
    const char* retryPattern = nullptr; // the pattern after the latest run of stars
    const char* retryName = nullptr;    // where the next try of that rest starts
    for (;;)
    {
        if (*pattern == '*')
        {
            while (*pattern == '*')
            {
                ++pattern;
            }
            if (*pattern == '\0')
            {
                return true;
            }
            if (*pattern != '?' && *pattern != '\\')
            {
                while (*name && *name != *pattern)
                {
                    ++name;
                }
                if (*name == '\0')
                {
                    return false;
                }
            }
            retryPattern = pattern;
            retryName = name;
            continue;
        }
        if (*pattern == '\0' && *name == '\0')
        {
            return true;
        }
        if (*pattern != '\0' && MatchOne(name, pattern))
        {
            continue;
        }
        if (!retryPattern || *retryName == '\0')
        {
            return false;
        }
        pattern = retryPattern;
        name = ++retryName;
    }
}
} // namespace Halvorne::File
