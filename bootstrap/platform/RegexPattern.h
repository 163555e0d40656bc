#pragma once
// A compiled regular expression and its match data, released on every path, so callers
// need not repeat the library's compile, match and free calls.

#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace Bootstrapper
{
class RegexPattern
{
public:
    RegexPattern(std::string_view pattern, bool caseless);
    ~RegexPattern();
    RegexPattern(const RegexPattern&) = delete;
    RegexPattern& operator=(const RegexPattern&) = delete;

    [[nodiscard]] bool Compiled() const { return m_code && m_match; }
    // Whether text matches (false too when the pattern did not compile); groups[i] is the
    // (i+1)-th capture, present[i] whether it took part (an unset group stays empty).
    [[nodiscard]] bool Match(std::string_view text, std::string groups[], bool present[], int count);

private:
    pcre2_real_code_8* m_code = nullptr;
    pcre2_real_match_data_8* m_match = nullptr;
};
} // namespace Bootstrapper
