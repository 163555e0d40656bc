// The program's arguments from /proc/self/cmdline.
#include "core/process/ProcessArguments.h"

#include "platform/ProcessList.h"

#include <cstring>

namespace Halvorne::Process
{
namespace
{
// Copies the arguments that lack the serial prefix into one character buffer and lists pointers
// into it; both constructors filter through Build.
constexpr const char kSerialPrefix[] = "-psn_";
}

bool IsProcessSerialArgument(const char* argument)
{
    // Less one for the terminator: five characters are compared, so a bare "-psn_" matches too.
    return argument && std::strncmp(argument, kSerialPrefix, sizeof kSerialPrefix - 1) == 0;
}

Arguments::Arguments()
{
    std::string block;
    if (Platform::ReadOwnCommandLine(&block))
    {
        Build(Platform::SplitCommandLine(block));
    }
}

Arguments::Arguments(const std::vector<std::string>& arguments)
{
    Build(arguments);
}

void Arguments::Build(const std::vector<std::string>& arguments)
{
    // Offsets first, as growing m_text may move it: "a", "-psn_1", "bc" give 0 and 2.
    std::vector<std::size_t> offsets;
    m_text.clear();
    for (const std::string& argument : arguments)
    {
        if (IsProcessSerialArgument(argument.c_str()))
        {
            continue;
        }
        offsets.push_back(m_text.size());
        m_text.insert(m_text.end(), argument.begin(), argument.end());
        m_text.push_back('\0');
    }
    m_list.clear();
    for (const std::size_t offset : offsets)
    {
        m_list.push_back(m_text.data() + offset);
    }
    // Added even to an empty list, so Count() is 0, not -1.
    m_list.push_back(nullptr);
}
} // namespace Halvorne::Process
