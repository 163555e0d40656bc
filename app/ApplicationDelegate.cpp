#include "app/ApplicationDelegate.h"

#include "app/AnalyticsSetup.h"
#include "app/GuiSetup.h"
#include "app/HeadlessSetup.h"
#include "app/SymbolLookupSetup.h"

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/locator/LibraryArchiveAccess.h"
#include "bootstrap/platform/MainBundle.h"
#include "bootstrap/settings/SignatureKeySetting.h"
#include "gui/layout/BundleCompleteness.h"

#include <cstdio>

#include <memory>

namespace App
{
namespace
{
// A bundle without the screens it must show would run on empty windows and could not
// show its own errors: it ends at once, saying what is missing.
bool BundleIsComplete()
{
    const std::vector<std::string> missing = ui::MissingBundleResources();
    if (missing.empty())
    {
        return true;
    }
    std::string names;
    for (const std::string& name : missing)
    {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::fprintf(stderr, "The program's bundle is incomplete: %s/Contents/Resources lacks %s\n",
                 Bootstrapper::Bundle::MainBundlePath().c_str(), names.c_str());
    return false;
}
} // namespace

int RunApplication(int, char**)
{
    // Before the first archive is opened, so that every deletion it logs is named.
    InstallSymbolLookup();
    if (!BundleIsComplete())
    {
        return 1;
    }
    // The arguments come from the process itself (the platform's serial-number
    // arguments removed), not from argv.
    Bootstrapper::InstallerCommandLine::ParseInstanceArguments();
    // The Locator reads setup archives through the archive library from here on.
    Bootstrapper::SetArchiveAccess(std::make_shared<Bootstrapper::LibraryArchiveAccess>());
    // Agent packages are downloaded, authenticated with the settings' key and extracted
    // through the library; a malformed key leaves the library's own (logged).
    (void)Bootstrapper::ApplyArchiveSignatureKeySetting();
    Bootstrapper::SetPackageAccess(std::make_shared<Bootstrapper::LibraryPackageAccess>());

    const std::unique_ptr<AnalyticsRun> analytics = StartAnalytics();
    int status = 0;
    if (RunWindowedSetup(status))
    {
        return status;
    }
    return RunHeadlessSetup();
}
} // namespace App
