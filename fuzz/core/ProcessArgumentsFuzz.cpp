// The program's argument list: a /proc cmdline block is split at its NULs (a last
// argument without one kept), the platform's "-psn_" arguments are dropped, and the
// argument vector is the rest in order, null-terminated, also after a move.
#include "core/process/ProcessArguments.h"
#include "fuzz/FuzzInput.h"
#include "platform/ProcessList.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Halvorne;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string block(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> split;
    std::size_t start = 0;
    while (start < block.size())
    {
        const std::size_t end = block.find('\0', start);
        split.push_back(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? block.size() : end + 1;
    }
    FUZZ_CHECK(Platform::SplitCommandLine(block) == split);

    std::vector<std::string> kept;
    for (const std::string& argument : split)
    {
        const bool serial = argument.compare(0, 5, "-psn_") == 0;
        FUZZ_CHECK(Process::IsProcessSerialArgument(argument.c_str()) == serial);
        if (!serial)
        {
            kept.push_back(argument);
        }
    }
    Process::Arguments arguments(split);
    Process::Arguments moved(std::move(arguments));
    FUZZ_CHECK(moved.Count() == static_cast<int>(kept.size()));
    char** argv = moved.Argv();
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        // An argument holding a NUL of its own reads up to it, as C code would.
        FUZZ_CHECK(std::strcmp(argv[i], kept[i].c_str()) == 0);
        FUZZ_CHECK(moved[static_cast<int>(i)] == argv[i]);
    }
    FUZZ_CHECK(argv[kept.size()] == nullptr);
    FUZZ_CHECK(!Process::IsProcessSerialArgument(nullptr));
    return 0;
}
