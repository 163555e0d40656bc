/*
 * Reads decimal integers from text without exceptions or locale-dependent parsing of separators.
 * ScanInt returns where it stopped, and ScanDottedNumbers continues from there.
 */
#include "bootstrap/platform/ScanNumber.h"

#include <cctype>
#include <climits>

namespace Bootstrapper
{
const char* ScanInt(const char* text, int* out)
{
    if (!text)
    {
        return nullptr;
    }
    while (std::isspace(static_cast<unsigned char>(*text)))
    {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-')
    {
        negative = *text == '-';
        ++text;
    }
    if (!std::isdigit(static_cast<unsigned char>(*text)))
    {
        return nullptr;
    }
    // Accumulated as a negative number, whose range includes INT_MIN.
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
    {
        value = value * 10 - (*text - '0');
        // Checked after each digit, so value stays far from the limits of long long however long
        // the input.
        if (value < INT_MIN)
        {
            return nullptr;
        }
    }
    if (!negative)
    {
        // 2147483648 passes the loop but fits an int only with a minus sign.
        if (value < -static_cast<long long>(INT_MAX))
        {
            return nullptr;
        }
        value = -value;
    }
    *out = static_cast<int>(value);
    return text;
}

int ScanDottedNumbers(const char* text, int* out, int count)
{
    int read = 0;
    while (read < count)
    {
        // No dot is looked for before the first number, so null text reaches ScanInt first and
        // gives 0. "1.2.x" gives 2.
        if (read > 0)
        {
            if (*text != '.')
            {
                break;
            }
            ++text;
        }
        const char* next = ScanInt(text, &out[read]);
        if (!next)
        {
            break;
        }
        text = next;
        ++read;
    }
    return read;
}
} // namespace Bootstrapper
