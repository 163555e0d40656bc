/*
 * Declares a command line whose values sit together in one struct, while the public argument
 * objects stand for the single options. The constructor links the two by registering the address
 * of each field, and GetValues gives read access to the whole set.
 */
#pragma once
// The desktop client's options, filled by the Agent manager and formatted into the
// client's launch arguments.

#include "bootstrap/commandline/CommandLine.h"

namespace Bootstrapper
{
class AppCommandLine : public CommandLine
{
public:
    // As a nested struct, its fields can bear the same names as the argument members below without
    // clashing.
    struct Values
    {
        std::string gamepath;
        std::string game;
        std::string installlocale;
        std::string installregion;
        std::string majorinstallver;
        bool diskinstall = false;
        bool encrypted = false;
        bool install = false;
        bool torrentinstall = false;
        std::string setlanguage;
        std::string setregion;
        std::string codrelpath;
        std::string detectedCountry;
        std::string detectedRegion;
    };

    AppCommandLine();
    // The registered addresses point into this object's own m_values; a copy would share arguments
    // tied to the source's fields.
    AppCommandLine(const AppCommandLine&) = delete;
    AppCommandLine& operator=(const AppCommandLine&) = delete;

    [[nodiscard]] const Values& GetValues() const { return m_values; }

    std::shared_ptr<TextArgument> gamepath;
    std::shared_ptr<TextArgument> game;
    std::shared_ptr<TextArgument> installlocale;
    std::shared_ptr<TextArgument> installregion;
    std::shared_ptr<TextArgument> majorinstallver;
    std::shared_ptr<BoolArgument> diskinstall;
    std::shared_ptr<BoolArgument> encrypted;
    std::shared_ptr<BoolArgument> install;
    std::shared_ptr<BoolArgument> torrentinstall;
    std::shared_ptr<TextArgument> setlanguage;
    std::shared_ptr<TextArgument> setregion;
    std::shared_ptr<TextArgument> codrelpath;
    std::shared_ptr<TextArgument> detectedCountry;
    std::shared_ptr<TextArgument> detectedRegion;

private:
    // Initialised before the constructor's body runs, so the addresses handed to Register already
    // belong to live fields.
    Values m_values;
};
} // namespace Bootstrapper
