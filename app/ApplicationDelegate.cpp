#include "app/ApplicationDelegate.h"

#include "app/AnalyticsSetup.h"
#include "app/GuiSetup.h"
#include "app/HeadlessGui.h"

#include "bootstrap/agentupdate/LibraryPackageAccess.h"
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/locator/LibraryArchiveAccess.h"
#include "bootstrap/settings/SignatureKeySetting.h"
#include "bootstrap/statemachine/Bootstrap.h"

#include "core/thread/Thread.h"

#include <cstdio>
#include <memory>

namespace App
{
namespace
{
// The GUI's tick.
constexpr unsigned kTickMs = 33;

// The unattended user's answers, on the main thread.
void Answer(HeadlessGui& gui, Bootstrapper::Bootstrap& bootstrap)
{
    if (gui.Flags().requestedUiState.exchange(-1) == Bootstrapper::kUiStateLanguage)
    {
        bootstrap.OnLanguageSelected();
    }
    if (gui.TakeUpdateOptionsShown())
    {
        bootstrap.FinishUpdateConfiguration();
    }
    if (gui.TakeInterstitialShown())
    {
        bootstrap.FinishInstallConfiguration();
    }
}
} // namespace

int RunApplication(int, char**)
{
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
    auto gui = std::make_shared<HeadlessGui>();
    Bootstrapper::SetGui(gui);
    std::shared_ptr<Bootstrapper::Bootstrap> bootstrap = Bootstrapper::Bootstrap::Create(*gui);
    bootstrap->SetLaunchNow(true);
    if (!bootstrap->Start())
    {
        std::fprintf(stderr, "The Bootstrapper thread could not start\n");
        return 1;
    }
    while (!gui->Flags().finished.load())
    {
        gui->RunPendingTasks();
        Answer(*gui, *bootstrap);
        Halvorne::Thread::Sleep(kTickMs);
    }
    gui->RunPendingTasks();
    while (!bootstrap->Stop())
    {
        Halvorne::Thread::Sleep(kTickMs);
    }
    const bool failed = gui->HasError();
    if (failed)
    {
        const auto error = gui->GetError();
        std::fprintf(stderr, "Setup ended with error %s: %s\n", error.first.c_str(), error.second.c_str());
    }
    bootstrap.reset();
    return failed ? 1 : 0;
}
} // namespace App
