// Splits the input as a "(listfile)" and walks the names with the listfile iterator.
// The model: every name starts right after a break of the text (CR or LF, with one LF
// after it taken along; the first byte of a later line is never a break itself) and
// runs to the next one, so the names with their breaks rebuild the text up to its last
// break; the iterator produces every pool name in order and each of the three special
// names once more at most.
#include "archive/files/NameList.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 16))
    {
        return 0;
    }
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    System_Vorna::NamePool pool;
    System_Vorna::SplitListfileLines(text.data(), &pool, size);
    // A line ends at the next CR or LF; the first byte of every line but the first is
    // not examined. A NUL inside a line ends the name's text early.
    const auto isBreak = [&](std::size_t i) { return data[i] == '\r' || data[i] == '\n'; };
    std::size_t at = 0;
    bool first = true;
    for (const char* name : pool.names)
    {
        FUZZ_CHECK(name == text.data() + at);
        std::size_t end = first ? at : at + 1;
        while (end < size && !isBreak(end))
        {
            ++end;
        }
        FUZZ_CHECK(end < size);
        const void* nul = std::memchr(data + at, 0, end - at);
        const std::size_t length = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - (data + at) : end - at;
        FUZZ_CHECK(std::strlen(name) == length && std::memcmp(name, data + at, length) == 0);
        at = end + 1;
        if (at < size && data[at] == '\n') // a break swallows one LF after it
        {
            ++at;
        }
        first = false;
    }
    // What is left holds no break (after its first byte, unless it is the whole text).
    for (std::size_t i = first ? at : at + 1; i < size; ++i)
    {
        FUZZ_CHECK(!isBreak(i));
    }
    System_Vorna::ListfileNameIterator names;
    names.Init(&pool);
    std::size_t fromPool = 0;
    int extra = 0;
    while (!names.Next())
    {
        if (fromPool < pool.names.size())
        {
            FUZZ_CHECK(names.CurrentName() == pool.names[fromPool]);
            ++fromPool;
        }
        else
        {
            FUZZ_CHECK(names.IsSpecial());
            ++extra;
        }
    }
    FUZZ_CHECK(fromPool == pool.names.size() && extra <= 3);
    names.Destroy();
    return 0;
}
