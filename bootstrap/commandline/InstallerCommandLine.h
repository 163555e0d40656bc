#pragma once
// The bootstrapper's own options, filled once from the process arguments before the
// Bootstrap object exists and only read afterwards. A relaunch changes options on a
// copy, never on the global instance.

#include "bootstrap/commandline/CommandLine.h"

namespace Bootstrapper
{
class InstallerCommandLine : public CommandLine
{
public:
    struct Values
    {
        int cmdver = 0;            // non-zero: a relaunched run
        std::string locale;        // "lang" and "locale" both fill it
        std::string region;
        std::string agentdir;
        std::string wynddir;
        std::string clientdir;
        std::string setupdir;
        std::string codrelpath;
        std::string mediadir;
        std::string processpath;
        std::string patchurl;
        bool elevated = false;
        int error = 0;             // above 0: raise this error at start-up
        int agenterror = 0;        // above 0: raise this Agent error at start-up
        std::string mfilurl;
        int latestversion = 0;
        bool forceupdate = false;
        int transport = 2;
        int crashdelay = 0;
        std::string session;
        std::string metadata;
        std::string mode;          // "launcher" in any case: Launcher mode
        std::string gamepath;
        std::string game;
        bool selectlang = false;
        int launch = 1;            // 0: no client launch
    };

    InstallerCommandLine();
    // The same options afresh, bound to the copy's own fields, with the same values,
    // given names and unparsed arguments.
    InstallerCommandLine(const InstallerCommandLine& other);
    InstallerCommandLine& operator=(const InstallerCommandLine&) = delete;

    // The global instance, built before main.
    [[nodiscard]] static InstallerCommandLine& Instance();
    [[nodiscard]] static const Values& GetValues() { return Instance().m_values; }
    // Parses the process arguments into the global instance (once, at start-up).
    static void ParseInstanceArguments() { Instance().ParseProcessArguments(); }

    [[nodiscard]] const Values& OwnValues() const { return m_values; }

    // The options a relaunch sets.
    std::shared_ptr<IntArgument> cmdver;
    std::shared_ptr<BoolArgument> elevated;
    std::shared_ptr<TextArgument> locale;
    std::shared_ptr<TextArgument> region;
    std::shared_ptr<TextArgument> mediadir;
    std::shared_ptr<TextArgument> metadata;
    std::shared_ptr<TextArgument> mfilurl;
    std::shared_ptr<TextArgument> mode;
    std::shared_ptr<TextArgument> processpath;
    std::shared_ptr<TextArgument> session;
    std::shared_ptr<TextArgument> codrelpath;
    std::shared_ptr<IntArgument> latestversion;

private:
    void RegisterOptions();

    Values m_values;
};
} // namespace Bootstrapper
