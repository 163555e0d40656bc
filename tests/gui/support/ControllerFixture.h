/*
 * Runs the real GuiController against recorded substitutes, so a test can drive it by clock and
 * flags and then compare what came out. Make fills a GuiEnvironment with lambdas over the
 * fixture's state and builds a TestWindow from it. What the controller does then lands in three
 * places: the worker's shared State, the one analytics recorder of the process, and the window's
 * own lists. A test reads these back through WorkerCalls, Take and the window's fields; the first
 * two also empty what they return. Layouts have to be changed before Make, which copies them,
 * while the clock and the worker's State are read live.
 */
#pragma once
// A GUI controller over stand-ins a test drives: a worker that records what the GUI
// hands it (BootstrapControl), a window that records the window operations, an
// analytics implementation that records the calls, layouts from a map, and a clock the
// test moves. Tick scripts advance the clock and tick as the shell would.

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "gui/controller/GuiController.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
// What the worker was told, one line per call ("SetEulaAccepted 1").
class RecordingBootstrap final : public Bootstrapper::BootstrapControl
{
public:
    // Lives apart from the worker and is held by shared pointer, so the test can set answers and
    // read records even after the controller has destroyed its RecordingBootstrap.
    struct State
    {
        // Guards calls, stops and quitWakes, which may be written from another thread than the
        // test's. The answers setup, running and the two versions are read without it, as are the
        // callbacks, so set those before another thread uses the worker.
        std::mutex mutex;
        std::vector<std::string> calls;
        bool setup = true;
        bool running = false;
        // What Stop answers; set it to false to play a worker that does not stop when asked.
        bool stopReturns = true;
        // Stop and WakeForQuit are only counted and leave no line in calls, so a test that
        // compares the recorded lines does not see them.
        int stops = 0;
        int quitWakes = 0;
        // When set, called on each wake for a quit (a test looks at the flag then).
        std::function<void()> onWakeForQuit;
        int releaseVersion = 7;
        int betaVersion = -1;
        // When set, called after each call is recorded, with its line: a test's worker
        // answers as the real one would (posts a form, requests a screen).
        std::function<void(const std::string&)> onCall;
    };
    explicit RecordingBootstrap(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void Start() override { Record("Start"); }
    bool Stop() override
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->stops;
        return m_state->stopReturns;
    }
    void WakeForQuit() override
    {
        {
            // The lock ends with this inner block, before the callback runs: std::mutex is not
            // recursive, so a callback that took the same mutex would otherwise deadlock.
            std::lock_guard lock(m_state->mutex);
            ++m_state->quitWakes;
        }
        if (m_state->onWakeForQuit)
        {
            m_state->onWakeForQuit();
        }
    }
    bool IsRunning() const override { return m_state->running; }
    bool IsSetup() const override { return m_state->setup; }
    std::string GetLocale() const override { return "frFR"; }
    std::string GetUid() const override { return "wynd"; }
    int GetInstalledAgentVersion(int kind) const override
    {
        // Kind 1 gives the release version and every other kind the beta one. With the defaults
        // that is 7 and -1, the two numbers at the end of the ReportInstall example below.
        return kind == 1 ? m_state->releaseVersion : m_state->betaVersion;
    }
    void OnLanguageSelected() override { Record("OnLanguageSelected"); }
    void FinishInstallConfiguration() override { Record("FinishInstallConfiguration"); }
    void FinishUpdateConfiguration() override { Record("FinishUpdateConfiguration"); }
    void RequestUpdateAgain() override { Record("RequestUpdateAgain"); }
    // std::to_string has no bool overload, so the flag is promoted to int and the line ends in 1
    // or 0: true gives "SetLaunchNow 1".
    void SetLaunchNow(bool launchNow) override { Record("SetLaunchNow " + std::to_string(launchNow)); }
    void SetEulaAccepted(bool accepted) override { Record("SetEulaAccepted " + std::to_string(accepted)); }
    void SetCreateShortcuts(bool create) override { Record("SetCreateShortcuts " + std::to_string(create)); }
    void SetInstallLocation(const std::string& folder) override { Record("SetInstallLocation " + folder); }
    void SetLaunchOption(const std::string& option) override { Record("SetLaunchOption " + option); }

private:
    // Stores the line first and calls onCall afterwards with the mutex released. The callback can
    // therefore read the records with WorkerCalls, its own line included, or cause further worker
    // calls, which are stored after this one.
    void Record(const std::string& call)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->calls.push_back(call);
        }
        if (m_state->onCall)
        {
            m_state->onCall(call);
        }
    }
    std::shared_ptr<State> m_state;
};

// The analytics calls, one line each ("ReportInstall install-landing install/landing 7 -1").
class RecordingAnalytics final : public Bootstrapper::AnalyticsInterface
{
public:
    // The calls with empty bodies here leave no line, so a test cannot tell from Take whether they
    // were made.
    void SetBootstrapperState(const std::string&) override {}
    void SetClientId(const std::string&) override {}
    void StartSession(bool, const std::string&, const std::string&, const std::string&, bool, bool,
                      const std::string&) override
    {
    }
    void ReportInstall(const std::string& step, const std::string& page, int retail, int beta) override
    {
        Record("ReportInstall " + step + " " + page + " " + std::to_string(retail) + " " + std::to_string(beta));
    }
    void ReportError(int, int, const std::string&) override {}
    void ReportErrorString(int type, const std::string& message, const std::string& context) override
    {
        // The brackets keep an empty context visible: type 2, message "disk" and no context give
        // "ReportErrorString 2 disk []".
        Record("ReportErrorString " + std::to_string(type) + " " + message + " [" + context + "]");
    }
    std::pair<std::string, std::string> GetGeoIpInfo() override { return {"US", ""}; }
    void StopSession() override { Record("StopSession"); }
    void ReportPageView(const std::string& page) override { Record("ReportPageView " + page); }

    // Hands over the lines since the last Take and leaves the list empty, so each check sees only
    // what is new.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_calls, {});
    }

private:
    void Record(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The one recorder of the process (the analytics in use cannot be taken back).
inline RecordingAnalytics& TestAnalytics()
{
    // A function-local static is initialised once, on first use, so SetAnalytics runs a single
    // time however many tests ask. The static pointer keeps the recorder alive between tests,
    // which is why lines from an earlier test can still be in it until someone calls Take.
    static const std::shared_ptr<RecordingAnalytics> analytics = [] {
        auto made = std::make_shared<RecordingAnalytics>();
        Bootstrapper::SetAnalytics(made);
        return made;
    }();
    return *analytics;
}

// A window that records its operations.
class TestWindow final : public Bootstrapper::GuiController
{
public:
    explicit TestWindow(Bootstrapper::GuiEnvironment environment) : GuiController(std::move(environment)) {}

    void OnScreenChanged() override { calls.push_back("OnScreenChanged " + CurrentScreenName()); }
    bool BrowseForFolder(std::string& path, const std::string& subfolder) override
    {
        // Recorded before path is overwritten, so the line shows the folder the controller
        // proposed, not the answer.
        calls.push_back("BrowseForFolder " + path + " " + subfolder);
        // An empty browseAnswer plays a cancelled chooser: false is returned and path stays as it
        // was. With "/data" and subfolder "Wyndmoor", path becomes "/data/Wyndmoor".
        if (browseAnswer.empty())
        {
            return false;
        }
        path = browseAnswer + "/" + subfolder;
        return true;
    }
    // The updates and redraws are counted instead of listed, so however often they happen they do
    // not disturb a comparison of calls.
    void UpdateBootstrapScreen() override { ++bootstrapUpdates; }
    void UpdateErrorScreen() override { ++errorUpdates; }
    void Redraw() override { ++redraws; }
    void ShowErrorDialog() override { calls.push_back("ShowErrorDialog"); }
    void Terminate() override { calls.push_back("Terminate"); }
    void UpdateWindowTitle() override { calls.push_back("UpdateWindowTitle"); }
    void CloseWindow() override { calls.push_back("CloseWindow"); }
    void DragWindow(float x, float y) override
    {
        // The conversion to int cuts the fraction off towards zero: 3.7 is recorded as 3 and -3.7
        // as -3.
        calls.push_back("DragWindow " + std::to_string(int(x)) + " " + std::to_string(int(y)));
    }
    void MinimizeWindow() override { calls.push_back("MinimizeWindow"); }

    using GuiController::SetUIState;

    // Unlike the worker's records these have no lock, so read them on the thread that drives the
    // window.
    std::vector<std::string> calls;
    std::string browseAnswer;
    int bootstrapUpdates = 0;
    int errorUpdates = 0;
    int redraws = 0;
};

// GoogleTest constructs a new fixture for each test, so the worker state, the clock and the
// layouts start fresh; only the analytics recorder is carried over.
class ControllerFixture : public ::testing::Test
{
protected:
    // A small layout of every screen, with the ids the controller addresses.
    static std::map<std::string, std::string> Layouts();

    // Builds a window over this fixture's state. The worker's State is shared by every window made
    // in the same test and its calls are not cleared here, so a second Make adds to the same
    // records.
    std::shared_ptr<TestWindow> Make(bool setup = true, Bootstrapper::GuiSettings settings = {})
    {
        // Drops the lines earlier tests or windows left in the process-wide recorder.
        TestAnalytics().Take();
        m_worker->setup = setup;
        Bootstrapper::GuiEnvironment environment;
        auto worker = m_worker;
        environment.makeBootstrap = [worker](Bootstrapper::GuiInterface&) {
            return std::make_unique<RecordingBootstrap>(worker);
        };
        // Captures the fixture itself so that later changes to m_now are seen; the window must
        // therefore not use its clock after the fixture is gone.
        environment.clock = [this] { return m_now; };
        // A copy taken now: editing m_layouts after Make does not change what this window loads.
        auto layouts = std::make_shared<std::map<std::string, std::string>>(m_layouts);
        environment.screens.readLayout = [layouts](const std::string& resource, std::string& text) {
            const auto found = layouts->find(resource);
            // A resource missing from the map reports failure and leaves text untouched, so
            // erasing an entry before Make plays a layout that cannot be read.
            if (found == layouts->end())
            {
                return false;
            }
            text = found->second;
            return true;
        };
        // koKR is offered here but has no entry in languageNames below, which covers a language
        // without a display name.
        environment.screens.languages = [] { return std::vector<std::string>{"enUS", "deDE", "koKR"}; };
        environment.screens.languageNames = [] {
            return std::map<std::string, std::string>{{"enUS", "English"}, {"deDE", "Deutsch"}};
        };
        environment.screens.languageFontFamily = [](const std::string&) { return std::string(); };
        environment.screens.launchOptions = [] { return std::map<std::string, std::string>{}; };
        // Wraps the key instead of translating it, so "Install_Header" gives "{Install_Header}"
        // and a test can see which key was used.
        environment.screens.localize = [](const std::string& key) { return "{" + key + "}"; };
        environment.settings = settings;
        return std::make_shared<TestWindow>(std::move(environment));
    }

    // Moves the clock on by ms and ticks once.
    void TickAfter(TestWindow& gui, Halvorne::u32 ms)
    {
        // The clock moves before the tick, so the tick already sees the new time: from 5000, 250
        // ms gives one tick at 5250. A long step is still a single tick.
        m_now += ms;
        gui.Tick();
    }

    // Takes the worker's lines and leaves none behind. It locks the State's mutex, so do not call
    // it while holding that.
    std::vector<std::string> WorkerCalls()
    {
        std::lock_guard lock(m_worker->mutex);
        return std::exchange(m_worker->calls, {});
    }

    std::shared_ptr<RecordingBootstrap::State> m_worker = std::make_shared<RecordingBootstrap::State>();
    Halvorne::u32 m_now = 5000;
    std::map<std::string, std::string> m_layouts = Layouts();
};

// Defined inline outside the class because the header can be included in several translation units
// of one program.
inline std::map<std::string, std::string> ControllerFixture::Layouts()
{
    const std::string frame = R"({"frame": {"bounds": [0, 0, 400, 300], "box": [0, 0, 400, 30], "action": "drag"}})";
    // Two array elements already joined by a comma, ready to follow the frame in the layer list.
    const std::string windowButtons =
        R"({"button": {"id": "win_close_button", "bounds": [380, 0, 20, 20], "action": "exit", "state": 2}},
           {"button": {"id": "win_minimize_button", "bounds": [360, 0, 20, 20], "action": "minimize", "state": 2}})";
    auto screen = [&](const std::string& body) {
        // An empty body adds no comma, since a trailing one would make the JSON invalid. A body of
        // several layers brings its own commas between them.
        return R"({"screen": [)" + frame + "," + windowButtons + (body.empty() ? "" : "," + body) + "]}";
    };
    // The keys are the resource names readLayout looks up. Buttons such as install_button,
    // launch_button and repair_button carry no "state" entry, unlike the window buttons, so they
    // start in whatever state the screen builder gives by default.
    return {
        {"screen.bootstrap", screen(R"({"label": {"id": "bootstrap_text", "bounds": [10, 100, 380, 20]}},
                                       {"progress": {"id": "bootstrap_progress", "bounds": [10, 130, 380, 10]}})")},
        {"screen.language", screen(R"({"radiobuttonpanel": {"id": "panel", "bounds": [10, 40, 380, 200],
                                          "padding": [4, 4],
                                          "radiobutton": {"bounds": [0, 0, 120, 20], "label": {"bounds": [20, 0, 100, 20]}}}},
                                      {"button": {"id": "ok", "bounds": [300, 260, 80, 30], "action": "confirm_language", "state": 2}})")},
        {"screen.interstitial", screen(R"({"button": {"id": "continue", "bounds": [300, 260, 80, 30], "action": "continue", "state": 2}})")},
        {"screen.splash", screen(R"({"image": {"id": "install_logo", "bounds": [10, 40, 100, 40]}},
                                    {"label": {"id": "install_header", "bounds": [10, 40, 300, 40], "text": "{Install_Header}"}},
                                    {"label": {"id": "Options_Location_Header", "bounds": [10, 90, 300, 20], "text": "{Options_Location_Header}"}},
                                    {"status": {"id": "wynd_install_location", "bounds": [10, 110, 300, 20]}},
                                    {"status": {"id": "wynd_install_space", "bounds": [10, 130, 300, 20]}},
                                    {"link": {"id": "wynd_change_install_location", "bounds": [310, 110, 80, 20], "action": "change_location"}},
                                    {"image": {"id": "install_horizontal_line", "bounds": [10, 160, 380, 2]}},
                                    {"label": {"id": "install_form_error", "bounds": [10, 170, 380, 20], "visible": false}},
                                    {"label": {"id": "uninstall_instructions_header", "bounds": [10, 190, 380, 20]}},
                                    {"image": {"id": "uninstall_instructions_border", "bounds": [10, 190, 380, 40]}},
                                    {"label": {"id": "uninstall_instructions_description", "bounds": [10, 210, 380, 20]}},
                                    {"checkbox": {"id": "wynd_shortcut_checkbox", "bounds": [10, 240, 20, 20], "checked": true}},
                                    {"checkbox": {"id": "eula_shortcut_checkbox", "bounds": [10, 262, 20, 20], "action": "eula_changed"}},
                                    {"button": {"id": "install_button", "bounds": [300, 260, 80, 30], "action": "install"}})")},
        {"screen.install", screen(R"({"progress": {"id": "install_progress", "bounds": [10, 100, 380, 10]}},
                                     {"label": {"id": "install_progress_text", "bounds": [10, 120, 380, 20]}},
                                     {"label": {"id": "install_zone_text", "bounds": [10, 140, 380, 20]}},
                                     {"radiobuttonpanel": {"id": "panel", "bounds": [10, 170, 380, 40], "radiobutton": {"bounds": [0, 0, 100, 20]}}},
                                     {"button": {"id": "cancel_button", "bounds": [10, 260, 80, 30], "action": "exit", "state": 2}},
                                     {"button": {"id": "launch_button", "bounds": [200, 260, 80, 30], "action": "launch"}},
                                     {"button": {"id": "repair_button", "bounds": [300, 260, 80, 30], "action": "repair"}})")},
        {"screen.error", screen(R"({"link": {"id": "error_link", "bounds": [10, 100, 380, 20], "action": "open_error_link"}},
                                   {"label": {"id": "error_text", "bounds": [10, 130, 380, 100]}})")},
    };
}
} // namespace TestSupport
