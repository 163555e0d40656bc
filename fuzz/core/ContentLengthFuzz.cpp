// The Content-Length value of an HTTP reply: blanks (space, tab) around a decimal number
// that fits 63 bits give the number, anything else -1; compared with a model that reads
// the digits in 128 bits.
#include "core/net/UrlTransfer.h"
#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace Halvorne;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the bytes given: the parser must not look past end.
    auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < size; ++i)
    {
        copy[i] = static_cast<char>(data[i]);
    }
    const i64 parsed = URL::Detail::ParseContentLength(copy.get(), copy.get() + size);

    std::size_t begin = 0;
    std::size_t end = size;
    while (begin < end && (data[begin] == ' ' || data[begin] == '\t'))
    {
        ++begin;
    }
    while (end > begin && (data[end - 1] == ' ' || data[end - 1] == '\t'))
    {
        --end;
    }
    i64 expected = begin == end ? -1 : 0;
    unsigned __int128 value = 0;
    for (std::size_t i = begin; i < end && expected == 0; ++i)
    {
        if (data[i] < '0' || data[i] > '9')
        {
            expected = -1;
            break;
        }
        value = value * 10 + (data[i] - '0');
        if (value > static_cast<unsigned __int128>(INT64_MAX))
        {
            expected = -1;
        }
    }
    if (expected == 0)
    {
        expected = static_cast<i64>(value);
    }
    FUZZ_CHECK(parsed == expected);
    return 0;
}
