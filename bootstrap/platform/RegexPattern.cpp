/*
 * Holds one PCRE2 pattern from construction to destruction. Match writes into the object's own
 * match data, so two threads must not match through one object at once.
 */
#include "bootstrap/platform/RegexPattern.h"

// Must precede the include: it selects the 8-bit functions behind the generic names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace Bootstrapper
{
RegexPattern::RegexPattern(std::string_view pattern, bool caseless)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                           caseless ? PCRE2_CASELESS : 0u, &error, &offset, nullptr);
    if (m_code)
    {
        m_match = pcre2_match_data_create_from_pattern(m_code, nullptr);
    }
}

RegexPattern::~RegexPattern()
{
    // Both calls accept null, so a failed compile needs no check.
    pcre2_match_data_free(m_match);
    pcre2_code_free(m_code);
}

bool RegexPattern::Match(std::string_view text, std::string groups[], bool present[], int count)
{
    if (!Compiled())
    {
        return false;
    }
    const int found =
        pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, m_match, nullptr);
    if (found < 0)
    {
        return false;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(m_match);
    for (int i = 0; i < count; ++i)
    {
        const int group = i + 1;
        // found is one above the highest group set. For (a)|(b) on "b" it is 3, and group 1 is
        // caught by PCRE2_UNSET.
        present[i] = group < found && vector[2 * group] != PCRE2_UNSET;
        groups[i] = present[i] ? std::string(text.substr(vector[2 * group], vector[2 * group + 1] - vector[2 * group]))
                               : std::string();
    }
    return true;
}
} // namespace Bootstrapper
