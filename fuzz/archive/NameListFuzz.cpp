// Splits the input as a "(listfile)" and walks the names with the listfile iterator.
// The model: every name starts right after a break of the text (CR, LF or CR LF, the
// first byte of a line never being a break itself) and runs to the next one, so the
// names with their breaks rebuild the text up to its last break; the iterator
// produces every pool name in order and each of the three special names once more at
// most.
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
    std::size_t at = 0;
    for (const char* name : pool.names)
    {
        FUZZ_CHECK(name == text.data() + at);
        const std::size_t length = std::strlen(name);
        const std::size_t end = at + length;
        FUZZ_CHECK(end < size);
        for (std::size_t i = at + 1; i < end; ++i)
        {
            FUZZ_CHECK(data[i] != '\r' && data[i] != '\n');
        }
        FUZZ_CHECK(data[end] == '\r' || data[end] == '\n');
        at = end + 1;
        if (data[end] == '\r' && at < size && data[at] == '\n')
        {
            ++at;
        }
    }
    // What is left holds no break after its first byte.
    for (std::size_t i = at + 1; i < size; ++i)
    {
        FUZZ_CHECK(data[i] != '\r' && data[i] != '\n');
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
