#include "app/ApplicationDelegate.h"

#include "app/AnalyticsSetup.h"
#include "app/ElevatedSetup.h"
#include "app/GuiSetup.h"
#include "app/HeadlessSetup.h"
#include "app/SymbolLookupSetup.h"

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/locator/LibraryArchiveAccess.h"
#include "bootstrap/platform/MainBundle.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/settings/SignatureKeySetting.h"
#include "core/log/LogEarlySink.h"
#include "gui/layout/BundleCompleteness.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace App
{
namespace
{
// A bundle without the screens it must show, or with one of them damaged, would run on
// empty windows or raw keys and could not show its own errors: it ends at once, saying
// what is missing or damaged.
bool BundleIsWhole()
{
    const ui::BundleCheck check = ui::CheckBundleResources();
    const std::string resources = Bootstrapper::Bundle::MainBundlePath() + "/Contents/Resources";
    if (!check.missing.empty())
    {
        std::string names;
        for (const std::string& name : check.missing)
        {
            names += (names.empty() ? "" : ", ") + name;
        }
        std::fprintf(stderr, "The program's bundle is incomplete: %s lacks %s\n", resources.c_str(), names.c_str());
    }
    for (const ui::DamagedResource& damaged : check.damaged)
    {
        std::fprintf(stderr, "The program's bundle is damaged: %s/%s cannot be used: %s\n", resources.c_str(),
                     damaged.name.c_str(), damaged.reason.c_str());
    }
    return check.Whole();
}

// The settings name the product the whole run is for, the key its package is checked
// with and the bounds of its waits: a run without them would go on with an empty uid
// and end for reasons that have nothing to do with what is wrong (or report a launch
// of nothing as done). Missing or damaged, they end the program at once, named as the
// other resources are. Read after the command line, whose game picks the product of a
// game map.
bool SettingsAreWhole()
{
    if (Bootstrapper::GetSettingsData().initialised)
    {
        return true;
    }
    const std::string resources = Bootstrapper::Bundle::MainBundlePath() + "/Contents/Resources";
    const std::string file = resources + "/Settings.json";
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(file, error).type();
    if (type == std::filesystem::file_type::not_found)
    {
        std::fprintf(stderr, "The program's bundle is incomplete: %s lacks Settings.json\n", resources.c_str());
        return false;
    }
    const std::string reason =
        type == std::filesystem::file_type::regular ? Bootstrapper::SettingsLoadFailure() : "it is no regular file";
    std::fprintf(stderr, "The program's bundle is damaged: %s cannot be used: %s\n", file.c_str(), reason.c_str());
    return false;
}
} // namespace

int RunApplication(int, char**)
{
    // What is logged before the run's log file opens (a bad option value, a damaged
    // setting) reaches standard error at once and the log file once it opens.
    wynd::log::AddEarlySink();
    // Before the first archive is opened, so that every deletion it logs is named.
    InstallSymbolLookup();
    if (!BundleIsWhole())
    {
        return 1;
    }
    // The arguments come from the process itself (the platform's serial-number
    // arguments removed), not from argv.
    Bootstrapper::InstallerCommandLine::ParseInstanceArguments();
    if (!SettingsAreWhole())
    {
        return 1;
    }
    // The Locator reads setup archives through the archive library from here on.
    Bootstrapper::SetArchiveAccess(std::make_shared<Bootstrapper::LibraryArchiveAccess>());
    // Agent packages are downloaded, authenticated with the settings' key and extracted
    // through the library; a malformed key leaves the library's own (logged).
    (void)Bootstrapper::ApplyArchiveSignatureKeySetting();
    Bootstrapper::SetPackageAccess(std::make_shared<Bootstrapper::LibraryPackageAccess>());

    // Root for another user: nothing of that user's desktop, preferences or analytics
    // before the rights are given up.
    if (IsRootForAnotherUser())
    {
        return RunElevatedSetup();
    }
    const std::unique_ptr<AnalyticsRun> analytics = StartAnalytics();
    int status = 0;
    if (RunWindowedSetup(status))
    {
        return status;
    }
    return RunHeadlessSetup();
}
} // namespace App
