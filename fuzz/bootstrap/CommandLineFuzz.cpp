// The bootstrapper's command line: arguments (one per line of the input) are collected,
// parsed, formatted again and parsed again; the second parse must give the same values
// and the same formatted arguments.
#include "bootstrap/commandline/InstallerCommandLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
bool SameValues(const Bootstrapper::InstallerCommandLine::Values& a, const Bootstrapper::InstallerCommandLine::Values& b)
{
    return a.cmdver == b.cmdver && a.locale == b.locale && a.region == b.region && a.agentdir == b.agentdir &&
           a.wynddir == b.wynddir && a.clientdir == b.clientdir && a.setupdir == b.setupdir &&
           a.codrelpath == b.codrelpath && a.mediadir == b.mediadir && a.processpath == b.processpath &&
           a.patchurl == b.patchurl && a.elevated == b.elevated && a.error == b.error &&
           a.agenterror == b.agenterror && a.mfilurl == b.mfilurl && a.latestversion == b.latestversion &&
           a.forceupdate == b.forceupdate && a.transport == b.transport && a.crashdelay == b.crashdelay &&
           a.session == b.session && a.metadata == b.metadata && a.mode == b.mode && a.gamepath == b.gamepath &&
           a.game == b.game && a.selectlang == b.selectlang && a.launch == b.launch;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() < 64; ++i)
    {
        if (data[i] == '\n')
        {
            arguments.emplace_back();
        }
        else
        {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    using Bootstrapper::CommandLine;
    Bootstrapper::InstallerCommandLine first;
    first.Parse(CommandLine::CollectArguments(arguments));
    std::vector<std::string> formatted;
    first.GetArguments(formatted);
    // A lone "--elevated --..." text is read in its cut form, which is never written.
    if (formatted.size() == 1 && formatted[0].rfind("--elevated --", 0) == 0)
    {
        return 0;
    }
    Bootstrapper::InstallerCommandLine second;
    second.Parse(CommandLine::CollectArguments(formatted));
    std::vector<std::string> again;
    second.GetArguments(again);
    if (!SameValues(first.OwnValues(), second.OwnValues()) || again != formatted)
    {
        std::abort();
    }
    Bootstrapper::InstallerCommandLine copy(second);
    std::vector<std::string> copied;
    copy.GetArguments(copied);
    if (copied != formatted)
    {
        std::abort();
    }
    return 0;
}
