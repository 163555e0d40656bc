#pragma once
// A Bootstrap object over a temporary install base: the shared data folder, the
// preferences and the temporary folder inside one temporary folder, settings of a test
// product, the logging stand-ins as GUI and analytics.

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/statemachine/Bootstrap.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <memory>
#include <string>

namespace BootstrapTest
{
constexpr const char* kSettings = R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "voidrunner",
    "SetupProductCode": "WSET", "ClientProductCode": "App", "DefaultLocale": "enUS", "DefaultRegion": "US"})";

class TestRun
{
public:
    TestRun()
    {
        m_environment.Set("XDG_CONFIG_HOME", m_dir / "config");
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_dir / "shared");
        m_environment.Set("TMPDIR", m_dir.Path());
        Bootstrapper::ResetSettingsData();
        Bootstrapper::LoadSettingsFromText(kSettings);
        Bootstrapper::SetAnalytics(std::make_shared<Bootstrapper::LoggingAnalytics>());
        options.locale = "enUS";
        options.mode = "setup";
    }
    ~TestRun()
    {
        if (bootstrap)
        {
            bootstrap->Quit();
        }
        bootstrap.reset();
        Bootstrapper::ResetSettingsData();
    }
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;

    // Builds the object from options (the bundle inside the temporary folder).
    Bootstrapper::Bootstrap& Make()
    {
        auto locator = std::make_shared<Bootstrapper::Locator>(options, m_dir / bundleName);
        bootstrap = Bootstrapper::Bootstrap::Create(gui, locator, options);
        return *bootstrap;
    }
    // Starts the thread and waits for it to finish; false when it did not.
    bool RunToEnd()
    {
        if (!bootstrap->Start())
        {
            return false;
        }
        return TestSupport::WaitFor([this] { return gui.Flags().finished.load(); });
    }
    const std::string& Folder() const { return m_dir.Path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

    Bootstrapper::InstallerCommandLine::Values options;
    // The single-instance check counts every process of a bundle of this name.
    std::string bundleName = "Wyndmoor Setup.app";
    Bootstrapper::LoggingGui gui;
    std::shared_ptr<Bootstrapper::Bootstrap> bootstrap;

private:
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
};
} // namespace BootstrapTest
