/*
 * Brings a file name to one spelling, so that names differing only in ASCII case or slash
 * direction hash alike, and joins two 32-bit results into one value.
 */
#include "archive/het/JenkinsName.h"

#include "core/hash/HashLookup.h"

namespace System_Vorna
{
Halvorne::u64 HashFileNameJenkins(const char* name)
{
    char copy[kMaxHashedName];
    Halvorne::u32 length = 0;
    // A null name is hashed as an empty one, and longer names that share their first 259
    // characters get the same hash.
    for (; name != nullptr && name[length] != '\0' && length < kMaxHashedName; ++length)
    {
        char c = name[length];
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        copy[length] = c == '/' ? '\\' : c;
    }
    Halvorne::u32 primary = 2;
    Halvorne::u32 secondary = 1;
    Halvorne::Hash::HashLittle2(copy, length, &primary, &secondary);
    return (static_cast<Halvorne::u64>(secondary) << 32) | primary;
}
} // namespace System_Vorna
