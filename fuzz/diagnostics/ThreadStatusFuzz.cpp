// The number after a key in a /proc status text: compared with a model that splits the
// text into lines and reads the first line that starts with the key.
#include "fuzz/FuzzInput.h"
#include "diagnostics/inspection/ThreadActivity.h"

#include <string>

using namespace Halvorne;

namespace
{
bool Expected(const std::string& text, const std::string& key, u64* value)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.compare(0, key.size(), key) == 0)
        {
            std::size_t at = key.size();
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            {
                ++at;
            }
            if (at >= line.size() || line[at] < '0' || line[at] > '9')
            {
                return false;
            }
            u64 total = 0;
            for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            {
                const u64 digit = static_cast<u64>(line[at] - '0');
                if (total > (~0ull - 9) / 10)
                {
                    return false;
                }
                total = total * 10 + digit;
            }
            *value = total;
            return true;
        }
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader's texts end at their first zero byte, as the files read into a buffer do.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    static const char* const kKeys[] = {"voluntary_ctxt_switches:", "Tgid:", "State:"};
    for (const char* key : kKeys)
    {
        u64 value = 0;
        u64 expected = 0;
        const bool found = Crash::FindStatusNumber(text.c_str(), key, &value);
        FUZZ_CHECK(found == Expected(text, key, &expected));
        if (found)
        {
            FUZZ_CHECK(value == expected);
        }
    }
    return 0;
}
