// Tick scripts: the UI state machine against a recording worker and window, on a clock
// the test moves.
#include "gui/controller/GuiController.h"
#include "gui/controller/UIState.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/Selectable.h"

#include "tests/gui/support/ControllerFixture.h"
#include "tests/gui/support/RecordingBackEnd.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include "gui/drawing/ImageCache.h"

#include <filesystem>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Bootstrapper;
using TestSupport::ControllerFixture;
using TestSupport::TestAnalytics;
using Calls = std::vector<std::string>;

namespace
{
// The install folder is the displayed folder plus the game name, so Form(0, "Second") gives
// /games/Second with /games on display. The warning goes in as the folder error code, with 0
// standing for no warning. An empty game name is allowed and makes a form the controller must not
// act on.
InstallFormInfo Form(int warning = 0, const std::string& game = "Wynd")
{
    InstallFormInfo info;
    info.installFolder = "/games/" + game;
    info.displayedFolder = "/games";
    info.gameFolderName = game;
    info.requiredBytes = 1500000;
    info.freeBytes = 2000000000;
    info.folderErrorCode = warning;
    return info;
}
} // namespace

// The log name and the analytics name of a state come from separate functions that need not agree:
// the language state logs as "Unknown", and the log capture test further down expects exactly
// that. Both must also answer for numbers outside the states, since they take a plain int.
TEST(UIStateNames, LogAndAnalyticsNames)
{
    std::ostringstream out;
    WriteUIStateName(out, UISTATE_RUNNING_LANGUAGE);
    EXPECT_EQ(out.str(), "Unknown");
    EXPECT_STREQ(UIStateName(UISTATE_RUNNING_BOOTSTRAP), "UISTATE_RUNNING_BOOTSTRAP");
    EXPECT_STREQ(UIStateName(9), "Unknown");
    EXPECT_STREQ(UIStateName(-1), "Unknown");
    // Indexed by the state number, so the order of the entries matters. Neighbouring states may
    // share a name (0 and 1, 4 and 5), and entry 9 is the first number past the last state.
    const char* const names[] = {"invisible", "invisible", "bootstrap", "interstitial", "landing",
                                 "landing",   "installing", "error",    "shutdown",     "unknown"};
    for (int state = 0; state <= 9; ++state)
    {
        EXPECT_STREQ(GetUIStateAnalyticsName(state), names[state]) << state;
    }
    EXPECT_STREQ(GetUIStateAnalyticsName(-5), "unknown");
}

TEST_F(ControllerFixture, LauncherRunThatFinishesEarlyNeverShowsTheWindow)
{
    auto gui = Make(/*setup=*/false);
    gui->Start();
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INVISIBLE); // within the 1.5 s splash delay
    gui->SetFinished();
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    // The second tick, at 660 ms, only has to reach the shutdown state. The third gives that state
    // its turn to end the window, which is where Terminate is looked for.
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->calls, (Calls{"Terminate"})); // no screen was ever shown
    EXPECT_EQ(WorkerCalls(), (Calls{"Start"}));
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"StopSession"}));
}

TEST_F(ControllerFixture, LauncherShowsTheBootstrapScreenAfterTheSplashDelay)
{
    auto gui = Make(false);
    // The delay counts from before the first tick: this first tick comes at 1499 ms and stays
    // invisible, and one more millisecond makes 1500, which already counts as elapsed.
    TickAfter(*gui, 1499);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INVISIBLE);
    TickAfter(*gui, 1);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(gui->CurrentScreenName(), "bootstrap");
}

TEST_F(ControllerFixture, SetupShowsTheBootstrapScreenOnTheFirstTick)
{
    auto gui = Make();
    EXPECT_EQ(gui->CurrentScreen(), nullptr);
    // A step of 0 ticks without moving the clock, which shows that a setup run has no splash delay
    // to wait for.
    TickAfter(*gui, 0);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(gui->calls, (Calls{"OnScreenChanged bootstrap"}));
    EXPECT_EQ(gui->bootstrapUpdates, 1);
    EXPECT_EQ(gui->redraws, 1);
    // The window's own buttons are hidden on every screen.
    EXPECT_FALSE(gui->CurrentScreen()->Get<ui::Button>("win_close_button")->visible);
    EXPECT_FALSE(gui->CurrentScreen()->Get<ui::Button>("win_minimize_button")->visible);
    EXPECT_TRUE(TestAnalytics().Take().empty());
}

TEST_F(ControllerFixture, RestartingKeepsTheWindowInvisible)
{
    auto gui = Make();
    gui->SetRestarting();
    // A setup run would normally show its screen on the first tick, and 5000 ms is also far past
    // the launcher's 1500 ms, so it is the restart flag alone that holds the window back here.
    TickAfter(*gui, 5000);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INVISIBLE);
}

TEST_F(ControllerFixture, ProgressZonesMapIntoTheOverallProgress)
{
    auto gui = Make();
    // Each zone maps its fraction onto its own stretch of the whole. Zone 5 at 0.5 gives 0.65 +
    // 0.5 * 0.35 = 0.825. A stretch may run downwards, as zone 9 does from 1.0 to 0.0, or stand
    // still, as zone 13 does at 1.0 for a fraction of 0.3.
    const struct
    {
        int zone;
        float fraction;
        float progress;
    } cases[] = {
        {5, 0.5f, 0.825f}, {9, 0.0f, 1.0f}, {9, 1.0f, 0.0f}, {6, 0.25f, 0.75f},
        {1, 1.0f, 0.05f},  {13, 0.3f, 1.0f}, {14, 1.0f, 0.0f}, {0, 0.7f, 0.0f},
    };
    for (const auto& c : cases)
    {
        // One controller takes all the cases in turn, so zone 9 is set twice running and its
        // overall progress drops from 1.0 to 0.0. That is allowed, because the rule against going
        // back applies to the fraction within a zone and not to the overall figure.
        gui->SetProgressZone(c.zone, c.fraction);
        EXPECT_NEAR(gui->GetProgress(), c.progress, 1e-6) << c.zone << " " << c.fraction;
        EXPECT_EQ(gui->GetProgressZone(), c.zone);
    }
    // Zones outside the table keep the progress (and the status line) as they were.
    gui->SetProgressZone(5, 0.5f);
    // The status line is worked out by the tick and not by SetProgressZone, so a tick has to come
    // before each reading of it.
    TickAfter(*gui, 0);
    const std::string status = gui->GetStatusText();
    EXPECT_EQ(status, "{Updating_Client}");
    // 15 is the first number past the table. The last entry is the smallest int, written as a
    // subtraction because 2147483648 does not fit an int and so cannot simply be negated.
    for (int zone : {15, 16, 1000, -1, -2147483647 - 1})
    {
        gui->SetProgressZone(zone, 0.5f);
        TickAfter(*gui, 0);
        EXPECT_NEAR(gui->GetProgress(), 0.825f, 1e-6) << zone;
        EXPECT_EQ(gui->GetStatusText(), status) << zone;
    }
}

// Each case feeds a series of reports to the controller and checks the stored progress and the bar
// on the install screen after every one. Reports are forced into 0 to 1, and within one zone the
// highest fraction so far stands.
TEST_F(ControllerFixture, WhatTheAgentReportsIsClampedAndNeverGoesBackWithinAZone)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Step
    {
        int zone;
        float fraction;
        float progress; // overall, after the step
    };
    // Zone 10 covers 0 to 0.9 and zone 11 covers 0.9 to 1.0. Thus 0.5 in zone 10 gives 0.45, a
    // later 0.2 leaves it there, and 0.6 moves it to 0.54. Infinity counts as 1 and gives 0.9,
    // while a value that is not a number keeps what was there, or 0 at the start of a zone.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        // Zone 5 runs from 65 % to 100 %.
        {"over one, then negative", {{5, 1.7f, 1.0f}, {5, -3.0f, 1.0f}}},
        {"negative first", {{10, -3.0f, 0.0f}, {10, 0.5f, 0.45f}}},
        {"not a number", {{10, nan, 0.0f}}},
        {"not a number after a value", {{10, 0.5f, 0.45f}, {10, nan, 0.45f}}},
        {"infinities", {{10, -inf, 0.0f}, {10, inf, 0.9f}, {10, -inf, 0.9f}}},
        {"backwards within a zone", {{10, 0.5f, 0.45f}, {10, 0.2f, 0.45f}, {10, 0.6f, 0.54f}}},
        // A new zone starts from its own fraction, lower or not.
        {"a new zone may start lower", {{11, 0.5f, 0.95f}, {10, 0.1f, 0.09f}, {10, 0.05f, 0.09f}}},
        {"the same zone again after another", {{10, 0.8f, 0.72f}, {11, 0.0f, 0.9f}, {10, 0.1f, 0.09f}}},
    };
    for (const auto& c : cases)
    {
        // A new controller for each case, because the highest fraction of the last zone is
        // remembered and would carry over into the next case.
        auto gui = Make();
        // The install screen is the one with the bar. Entering it puts the zone back to 1, so the
        // steps must wait until the tick below has made the change.
        gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
        TickAfter(*gui, 0);
        auto* bar = gui->CurrentScreen()->Get<ui::Progress>("install_progress");
        ASSERT_NE(bar, nullptr);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& step = c.steps[i];
            gui->SetProgressZone(step.zone, step.fraction);
            TickAfter(*gui, 330);
            EXPECT_NEAR(gui->GetProgress(), step.progress, 1e-6) << c.name << ", step " << i;
            // Despite its name, percent holds a fraction from 0 to 1, the same figure GetProgress
            // returns. The tick copies it to the bar.
            EXPECT_NEAR(bar->percent, step.progress, 1e-6) << c.name << ", step " << i;
            EXPECT_EQ(gui->GetProgressZone(), step.zone) << c.name << ", step " << i;
        }
    }
}

// The status line has an order of precedence: a quit beats the updating wait, and the wait beats
// the text of the zone. The test adds them from the weakest to the strongest, so each must
// displace the one before.
TEST_F(ControllerFixture, StatusTextFollowsQuitWaitAndZone)
{
    auto gui = Make();
    EXPECT_EQ(gui->GetStatusText(), "{Initializing}");
    TickAfter(*gui, 0);
    EXPECT_EQ(gui->GetStatusText(), "{Launching_Client}"); // zone 1 at construction
    // Zone 9 has no text of its own, so the line becomes empty instead of keeping the text of zone
    // 1.
    gui->SetProgressZone(9, 0);
    TickAfter(*gui, 0);
    EXPECT_EQ(gui->GetStatusText(), "");
    gui->SetUpdatingWait(true);
    TickAfter(*gui, 0);
    EXPECT_EQ(gui->GetStatusText(), "{Updating_Wait}");
    // The first request answers false and a repeated one true, so a caller can tell that a quit
    // was already pending.
    EXPECT_FALSE(gui->RequestQuit());
    EXPECT_TRUE(gui->RequestQuit());
    TickAfter(*gui, 0);
    EXPECT_EQ(gui->GetStatusText(), "{Close_Waiting}");
}

TEST_F(ControllerFixture, AQuitWakesTheWorkerOnceTheFlagIsSet)
{
    // The worker sleeps between its looks at the flags; woken before the flag is set it
    // would find nothing and sleep on.
    auto gui = Make();
    std::vector<bool> quitAtWake;
    // The callback reads the flag at the very moment of the wake, which is what catches a wrong
    // order; looking after RequestQuit has returned would find the flag set either way.
    m_worker->onWakeForQuit = [&] { quitAtWake.push_back(gui->Flags().quit.load()); };
    EXPECT_FALSE(gui->RequestQuit());
    EXPECT_EQ(quitAtWake, std::vector<bool>{true});
    EXPECT_TRUE(gui->RequestQuit());
    // The second request wakes the worker again although the flag was already set.
    EXPECT_EQ(quitAtWake, (std::vector<bool>{true, true}));
    // The callback holds references to locals of this test, so it is taken off the worker before
    // they go out of scope.
    m_worker->onWakeForQuit = nullptr;
}

TEST_F(ControllerFixture, QuitOnTheBootstrapScreenWaitsASecond)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_FALSE(gui->RequestQuit());
    TickAfter(*gui, 330);
    TickAfter(*gui, 330);
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP); // 990 ms
    // 3 * 330 + 10 = 1000 ms since the request, and exactly a second is enough.
    TickAfter(*gui, 10);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    // The shutdown state may end the window only after the worker's stop has succeeded. While it
    // reports false the tick does nothing more and the next tick asks again, which is why at least
    // two stops are counted below.
    m_worker->stopReturns = false;
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->calls.back(), "OnScreenChanged bootstrap"); // the worker still runs: no Terminate
    m_worker->stopReturns = true;
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->calls.back(), "Terminate");
    EXPECT_GE(m_worker->stops, 2);
    EXPECT_EQ(gui->CurrentScreenName(), "bootstrap"); // the shutdown state keeps the screen
}

// On the bootstrap screen a quit is held back for a second, so an error that comes in at 500 ms
// still gets its screen. The other screens have no such wait, and there the quit goes first.
TEST_F(ControllerFixture, AnErrorBeforeTheQuitSecondIsStillShownOnTheBootstrapScreen)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    // The answer says whether a quit was already pending, which does not matter here.
    static_cast<void>(gui->RequestQuit());
    gui->SetError("BTS0000001A", "It broke", false);
    TickAfter(*gui, 500);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_ERROR);
    EXPECT_EQ(gui->CurrentScreenName(), "error");
    // On the error screen the quit wins at the next tick.
    TickAfter(*gui, 1);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"ReportErrorString 0 BTS0000001A []", "StopSession"}));
}

TEST_F(ControllerFixture, InTheInvisibleStateAQuitAloneChangesNothing)
{
    auto gui = Make(false);
    static_cast<void>(gui->RequestQuit());
    TickAfter(*gui, 330);
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INVISIBLE);
    gui->SetError("BTS00000002", "Failed", false);
    // This is 990 ms into a launcher run, before the splash delay is over: an error brings the
    // window up without waiting for it. The two ticks before show that a quit by itself neither
    // shuts down nor shows anything.
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_ERROR);
}

TEST_F(ControllerFixture, AnErrorShownAsADialogClosesTheWindow)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    // The last argument asks for a dialog. The error screen is still entered first, then the
    // dialog is shown, and the window closes after it, all within one tick.
    gui->SetError("BTS00000003", "Disk full", true);
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetErrorMessage(), "Disk full");
    EXPECT_EQ(gui->calls, (Calls{"OnScreenChanged bootstrap", "OnScreenChanged error", "ShowErrorDialog", "CloseWindow"}));
    EXPECT_EQ(gui->errorUpdates, 1);
}

TEST_F(ControllerFixture, QuitWinsOverAnErrorOnTheOtherScreens)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 330);
    ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_INSTALL_PROGRESS);
    gui->SetError("BTS00000004", "Late", false);
    static_cast<void>(gui->RequestQuit());
    // A single millisecond is enough, as the one second wait of the bootstrap screen does not
    // apply here. With both an error and a quit pending, the error screen is skipped.
    TickAfter(*gui, 1);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
}

// Walks through the states and checks what entering each one reports. Take also empties the
// record, so each expectation covers just the events since the one before it.
TEST_F(ControllerFixture, TheUIStatesReportToAnalytics)
{
    auto gui = Make(true, GuiSettings{false, true, /*fromGameMap=*/true});
    TickAfter(*gui, 0);
    gui->RequestUIState(UISTATE_RUNNING_LANGUAGE);
    TickAfter(*gui, 330);
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"ReportPageView /install/language-selection/"}));
    // Entering this state sends two reports, and their order is part of the expectation.
    gui->RequestUIState(UISTATE_RUNNING_INTERSTITIAL);
    TickAfter(*gui, 330);
    EXPECT_EQ(TestAnalytics().Take(),
              (Calls{"ReportInstall install-conversion-interstitial install/conversion/interstitial -1 -1",
                     "ReportInstall install-wynd install/wynd -1 -1"}));
    gui->RequestUIState(UISTATE_RUNNING_UPDATE_INIT);
    TickAfter(*gui, 330);
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"ReportInstall install-landing install/landing 7 -1"}));
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 330);
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"ReportInstall install-wynd install/wynd -1 -1"}));
    // Asking for the state the window is in changes nothing and reports nothing.
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 330);
    EXPECT_TRUE(TestAnalytics().Take().empty());
}

// With reportScreens off, entering a state sends no page view, install or error report. The end of
// the session is not tied to a screen and is still reported.
TEST_F(ControllerFixture, ScreensNobodySeesReportOnlyTheSessionsEnd)
{
    GuiSettings settings;
    settings.reportScreens = false;
    auto gui = Make(true, settings);
    TickAfter(*gui, 0);
    for (const int state : {UISTATE_RUNNING_LANGUAGE, UISTATE_RUNNING_INTERSTITIAL, UISTATE_RUNNING_INSTALL_INIT,
                            UISTATE_RUNNING_INSTALL_PROGRESS})
    {
        gui->RequestUIState(state);
        TickAfter(*gui, 330);
    }
    // The error report is held back too, though with the default settings entering the error
    // screen sends one.
    gui->SetError("BTS00000004", "Late", false);
    TickAfter(*gui, 330);
    ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_ERROR);
    EXPECT_TRUE(TestAnalytics().Take().empty());
    static_cast<void>(gui->RequestQuit());
    TickAfter(*gui, 330);
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"StopSession"}));
}

TEST_F(ControllerFixture, PostedTasksRunInOrderOnTheTick)
{
    auto gui = Make();
    std::vector<int> ran;
    gui->PostTask([&] { ran.push_back(1); });
    // An empty task is accepted and passed over: nothing is run for it, and the task queued behind
    // it still gets its turn on the same tick.
    gui->PostTask({});
    // A task that posts another must not lengthen the current tick. The new one waits for the next
    // tick, so a task that keeps posting itself cannot hold the window up.
    gui->PostTask([&] {
        ran.push_back(2);
        gui->PostTask([&] { ran.push_back(3); }); // waits for the next tick
    });
    EXPECT_TRUE(ran.empty());
    TickAfter(*gui, 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    TickAfter(*gui, 330);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// Drives the install screen through the zones and checks how each sets the bar, the texts and the
// buttons: work in progress disables the launch, zone 12 offers it, and going back to an earlier
// zone takes the offer away again.
TEST_F(ControllerFixture, InstallScreenFollowsTheZones)
{
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    ui::Screen& screen = *gui->CurrentScreen();
    auto* bar = screen.Get<ui::Progress>("install_progress");
    auto* launch = screen.Get<ui::Button>("launch_button");
    auto* repair = screen.Get<ui::Button>("repair_button");
    auto* cancel = screen.Get<ui::Button>("cancel_button");
    EXPECT_EQ(gui->GetProgressZone(), 1); // reset on entry
    gui->SetProgressZone(10, 0.5f);
    TickAfter(*gui, 330);
    EXPECT_NEAR(bar->percent, 0.45, 1e-6);
    EXPECT_TRUE(bar->visible);
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "{Installing_Client}");
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Installing_App}");
    EXPECT_EQ(launch->state, ui::BUTTON_DISABLED);

    // Zone 12 is the finished install: the bar and the cancel button go, and the launch and repair
    // buttons become usable.
    gui->SetProgressZone(12, 0);
    TickAfter(*gui, 330);
    EXPECT_FALSE(bar->visible);
    EXPECT_FALSE(cancel->visible);
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "");
    // A fresh install ends as one, not as an update.
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Install_Complete}");
    EXPECT_EQ(launch->state, ui::BUTTON_UP);
    EXPECT_EQ(repair->state, ui::BUTTON_UP);

    // Set by hand as a marker. If the tick in zone 13 wrote the button states again, the hover
    // would be lost, and a button under the pointer would flicker.
    launch->state = ui::BUTTON_HOVER;
    gui->SetProgressZone(13, 1);
    TickAfter(*gui, 330);
    EXPECT_EQ(launch->state, ui::BUTTON_HOVER); // zone 13 leaves the buttons
    EXPECT_EQ(repair->state, ui::BUTTON_UP);
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Launching_Client}");

    // Going back to a working zone has to undo what zone 12 did, even though the button is still
    // marked as hovered.
    gui->SetProgressZone(3, 0);
    TickAfter(*gui, 330);
    EXPECT_EQ(launch->state, ui::BUTTON_DISABLED);
    EXPECT_TRUE(bar->visible);
}

TEST_F(ControllerFixture, TheInstallScreenShowsHowTheRunEnded)
{
    // The run ends on the tick that sees it finished: the screen that stays shows the
    // launch, with nothing left to cancel, not the figure of the tick before.
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    ui::Screen& screen = *gui->CurrentScreen();
    // Before the install reports: what is installed, no figure, no other step's status.
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Install_Header}");
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "{Initializing}");
    gui->SetProgressZone(10, 0.5f);
    TickAfter(*gui, 330);
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "{Installing_Client}");
    gui->SetProgressZone(12, 1.0f);
    // Both zones and the finish arrive before a single tick, so the screen must be brought up to
    // date on the tick that enters the shutdown state. Otherwise it would stay on the text of zone
    // 10, since later ticks no longer follow the zones.
    gui->SetProgressZone(13, 1.0f);
    gui->SetFinished();
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_EQ(gui->CurrentScreenName(), "install");
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Launching_Client}");
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "");
    EXPECT_FALSE(screen.Get<ui::Progress>("install_progress")->visible);
    EXPECT_FALSE(screen.Get<ui::Button>("cancel_button")->visible);
}

TEST_F(ControllerFixture, AQuitOnTheInstallScreenSaysSoAndLeavesNothingToCancel)
{
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    ui::Screen& screen = *gui->CurrentScreen();
    gui->SetProgressZone(10, 0.5f);
    TickAfter(*gui, 330);
    auto* cancel = screen.Get<ui::Button>("cancel_button");
    EXPECT_NE(cancel->state, ui::BUTTON_DISABLED);
    EXPECT_FALSE(gui->RequestQuit());
    // Here the quit takes effect on the very next tick, so that tick must also write the closing
    // texts and disable the cancel button.
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "{Close_Waiting}");
    EXPECT_EQ(cancel->state, ui::BUTTON_DISABLED);
    // The install was stopped before its end, and the screen says so.
    EXPECT_EQ(screen.Get<ui::Label>("install_progress_text")->text, "{Install_Stopped}");
    // The bar stays, showing how far the install got, whereas a completed run hides it.
    EXPECT_TRUE(screen.Get<ui::Progress>("install_progress")->visible);
}

TEST_F(ControllerFixture, TheInstallScreenShownAgainForMoreWorkHasItsCancelButton)
{
    // An install ended complete, the launch failed and an update follows on the same
    // (kept) screen: while the update runs it can be cancelled.
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    ui::Screen& screen = *gui->CurrentScreen();
    auto* cancel = screen.Get<ui::Button>("cancel_button");
    gui->SetProgressZone(12, 0.0f);
    gui->SetProgressZone(13, 0.0f);
    TickAfter(*gui, 330);
    EXPECT_FALSE(cancel->visible);
    // Leaves the install screen and returns to it, because the cancel button is put back when the
    // state is entered.
    gui->RequestUIState(UISTATE_RUNNING_UPDATE_INIT);
    TickAfter(*gui, 330);
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 330);
    // The screen is reused and not rebuilt, so whatever the last run hid is still hidden unless
    // the entry resets it. The cancel pointer taken above also depends on this being the same
    // object.
    ASSERT_EQ(gui->CurrentScreen(), &screen);
    EXPECT_TRUE(cancel->visible) << "before the update reports";
    EXPECT_EQ(screen.Get<ui::Label>("install_zone_text")->text, "{Initializing}");
    gui->SetProgressZone(5, 0.25f);
    TickAfter(*gui, 330);
    EXPECT_TRUE(cancel->visible);
    EXPECT_NE(cancel->state, ui::BUTTON_DISABLED);
}

TEST_F(ControllerFixture, NothingIsShownOrReportedOnceTheRunHasShutDown)
{
    // A Launcher run that ends within its splash delay; the launch handler's task (the
    // install screen, then the update's end) runs on the tick that shuts the window down.
    auto gui = Make(/*setup=*/false);
    gui->Start();
    TickAfter(*gui, 330);
    gui->PostTask([&] {
        // By the time this task runs the finish flag is set, so the state it asks for must give
        // way to the shutdown. Its inner task falls on a later tick, when the window is already
        // shut down.
        gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
        gui->PostTask([&] { gui->SetProgressZone(12, 1.0f); });
    });
    gui->SetFinished();
    // The first of these ticks shuts down at 660 ms and the last comes at 330 + 4 * 330 = 1650 ms.
    // That is past the splash delay of 1500 ms, so the delay running out must not bring up the
    // bootstrap screen either.
    for (int tick = 0; tick < 4; ++tick)
    {
        TickAfter(*gui, 330);
        EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    }
    EXPECT_EQ(gui->CurrentScreen(), nullptr) << gui->CurrentScreenName();
    EXPECT_EQ(TestAnalytics().Take(), (Calls{"StopSession"}));
    // Nor does an error that comes late.
    gui->SetError("BTS00000004", "Late", false);
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_SHUTDOWN);
    EXPECT_TRUE(TestAnalytics().Take().empty());
}

TEST_F(ControllerFixture, TheInstallAndLaunchButtonsReachTheWorker)
{
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    // Outside the finished zone the launch button is disabled and the clicks below would do
    // nothing.
    gui->SetProgressZone(12, 0);
    TickAfter(*gui, 330);
    ui::Screen& screen = *gui->CurrentScreen();
    // Reading the calls also empties them, so the expectation at the end covers the two clicks
    // alone.
    WorkerCalls();
    for (const char* id : {"launch_button", "repair_button"})
    {
        // A click is a press and a release, both at a point just inside the corner of the button's
        // bounds, so the test does not depend on where the layout puts it.
        const ui::Rect r = screen.Get<ui::Button>(id)->bounds;
        screen.OnMouseDown(r.x + 1, r.y + 1);
        screen.OnMouseUp(r.x + 1, r.y + 1);
    }
    EXPECT_EQ(WorkerCalls(), (Calls{"SetLaunchNow 1", "RequestUpdateAgain"}));
}

// With an interstitial configured, a form is kept back until the continue button is pressed. The
// form that then appears must be the latest one, which the folder names show: "Second" turns up in
// the browse call and in the path sent to the worker.
TEST_F(ControllerFixture, InterstitialHoldsTheFormUntilConfirmed)
{
    auto gui = Make(true, GuiSettings{false, /*hasInterstitial=*/true, false});
    TickAfter(*gui, 0);
    gui->DisplayInterstitial(Form(0, "First"));
    gui->DisplayInterstitial(Form(0, "Second")); // replaces the pending form
    TickAfter(*gui, 330);
    ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_INTERSTITIAL);
    ui::Screen& interstitial = *gui->CurrentScreen();
    const ui::Rect r = interstitial.Get<ui::Button>("continue")->bounds;
    interstitial.OnMouseDown(r.x + 1, r.y + 1);
    interstitial.OnMouseUp(r.x + 1, r.y + 1);
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INSTALL_INIT);
    ui::Screen& splash = *gui->CurrentScreen();
    EXPECT_EQ(splash.Get<ui::Label>("wynd_install_location")->text, "/games");
    EXPECT_EQ(splash.Get<ui::Label>("wynd_install_space")->text, "{Install_Space_Requirements}");
    // What the recording window returns as the user's choice. The worker gets that folder with the
    // game's own folder added, so /chosen becomes /chosen/Second.
    gui->browseAnswer = "/chosen";
    gui->ChangeInstallLocation();
    EXPECT_EQ(gui->calls.back(), "BrowseForFolder /games Second");
    EXPECT_EQ(WorkerCalls(), (Calls{"SetInstallLocation /chosen/Second"}));
    // After the confirmation a form is shown at once.
    gui->DisplayInterstitial(Form(801, "Third"));
    EXPECT_TRUE(splash.Get<ui::Status>("wynd_install_space")->alert);
}

TEST_F(ControllerFixture, NoInterstitialShowsTheFormAtOnce)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    gui->DisplayInterstitial(Form());
    TickAfter(*gui, 330);
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_INSTALL_INIT);
    // A form without a game folder name does not move the window on.
    auto other = Make();
    // With no folder name the request is ignored, so the first tick goes to the bootstrap screen
    // as in a plain setup run.
    other->DisplayInterstitial(Form(0, ""));
    TickAfter(*other, 0);
    EXPECT_EQ(other->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
}

TEST_F(ControllerFixture, TheEulaBoxEnablesTheInstallButton)
{
    auto gui = Make();
    gui->DisplayInterstitial(Form());
    TickAfter(*gui, 0);
    ui::Screen& splash = *gui->CurrentScreen();
    auto* button = splash.Get<ui::Button>("install_button");
    auto* eula = splash.Get<ui::Checkbox>("eula_shortcut_checkbox");
    EXPECT_EQ(button->state, ui::BUTTON_DISABLED);
    gui->OnKeyDown(); // disabled: Return does nothing
    // Also shows that putting the form on the screen sends nothing to the worker by itself.
    EXPECT_TRUE(WorkerCalls().empty());
    const ui::Rect box = eula->bounds;
    splash.OnMouseDown(box.x + 1, box.y + 1);
    splash.OnMouseUp(box.x + 1, box.y + 1);
    EXPECT_TRUE(eula->selected);
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    EXPECT_EQ(WorkerCalls(), (Calls{"SetEulaAccepted 1"}));
    // Return now acts as the install button. The shortcut choice goes out ahead of the call that
    // finishes the configuration, while the EULA answer was already sent when the box was clicked.
    gui->OnKeyDown();
    EXPECT_EQ(WorkerCalls(), (Calls{"SetCreateShortcuts 1", "FinishInstallConfiguration"}));
}

// The update options reuse the install screen with its location and shortcut parts hidden.
// Confirming there must finish the update's configuration and send no shortcut choice, as the user
// was not offered one.
TEST_F(ControllerFixture, UpdateOptionsEndTheUpdateConfigurationOnly)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    gui->ShowUpdateOptions();
    TickAfter(*gui, 330);
    ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_UPDATE_INIT);
    ui::Screen& splash = *gui->CurrentScreen();
    for (const char* id : {"wynd_change_install_location", "wynd_install_location", "wynd_install_space",
                           "install_horizontal_line", "wynd_shortcut_checkbox"})
    {
        // Fetched as the common base type, because the ids belong to different kinds of layers and
        // only the visible flag matters.
        EXPECT_FALSE(splash.Get<ui::Layer>(id)->visible) << id;
    }
    // Relocalizing keeps the header the update options set.
    EXPECT_EQ(splash.Get<ui::Label>("Options_Location_Header")->text, "{Update_Available}");
    gui->ConfirmInstall();
    EXPECT_EQ(WorkerCalls(), (Calls{"FinishUpdateConfiguration"}));
}

TEST_F(ControllerFixture, TheToolShowsItsHeaderInsteadOfTheLogo)
{
    auto gui = Make(true, GuiSettings{/*tool=*/true, false, false});
    // The screen is set directly, without a state change or a tick, so the choice between logo and
    // header must be made while the screen is being set up.
    gui->SetScreen("splash");
    EXPECT_FALSE(gui->CurrentScreen()->Get<ui::Image>("install_logo")->visible);
    EXPECT_TRUE(gui->CurrentScreen()->Get<ui::Label>("install_header")->visible);
    EXPECT_FALSE(gui->CurrentScreen()->Get<ui::Label>("uninstall_instructions_header")->visible);
}

TEST_F(ControllerFixture, ReturnOnTheErrorScreenClosesTheWindow)
{
    auto gui = Make();
    // The key can arrive before the first tick has made a screen, and must then be ignored.
    gui->OnKeyDown(); // no screen yet
    gui->SetError("BTS00000005", "x", false);
    TickAfter(*gui, 0);
    gui->OnKeyDown();
    EXPECT_EQ(gui->calls.back(), "CloseWindow");
}

// Picking a language and confirming it are separate steps. The click on a language moves the
// selection and updates the window title, but the worker hears of it just once, when ok is
// pressed.
TEST_F(ControllerFixture, ConfirmingTheLanguageMovesOnAndTellsTheWorker)
{
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_LANGUAGE);
    TickAfter(*gui, 0);
    ASSERT_EQ(gui->CurrentScreenName(), "language");
    ui::Screen& screen = *gui->CurrentScreen();
    // The current language's button was selected on entry.
    EXPECT_TRUE(screen.Get<ui::Selectable>("enUS")->selected);
    const ui::Rect de = screen.Get<ui::Selectable>("deDE")->bounds;
    screen.OnMouseDown(de.x + 1, de.y + 1);
    screen.OnMouseUp(de.x + 1, de.y + 1);
    EXPECT_TRUE(screen.Get<ui::Selectable>("deDE")->selected);
    EXPECT_FALSE(screen.Get<ui::Selectable>("enUS")->selected);
    EXPECT_EQ(gui->calls.back(), "UpdateWindowTitle");
    const ui::Rect ok = screen.Get<ui::Button>("ok")->bounds;
    screen.OnMouseDown(ok.x + 1, ok.y + 1);
    screen.OnMouseUp(ok.x + 1, ok.y + 1);
    // Pressing ok changes the state within the click; no tick is needed in between.
    EXPECT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
    EXPECT_EQ(WorkerCalls(), (Calls{"OnLanguageSelected"}));
}

TEST_F(ControllerFixture, WindowActionsOfTheFrameAndItsButtons)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    ui::Screen& screen = *gui->CurrentScreen();
    // The frame's drag box is the top 30 points of a 300-high window (bottom-up: y 270..300).
    screen.OnMouseDown(50, 290);
    screen.OnMouseDragged(60, 280);
    screen.OnMouseUp(60, 280);
    EXPECT_EQ(gui->calls.back(), "DragWindow 60 280");
    // Hidden window buttons take no clicks; shown again they close and minimize.
    for (const char* id : {"win_close_button", "win_minimize_button"})
    {
        auto* button = screen.Get<ui::Button>(id);
        // The controller hides these buttons on every screen, so the test shows them by hand. No
        // tick runs before the clicks.
        button->visible = true;
        const ui::Rect r = button->bounds;
        screen.OnMouseDown(r.x + 1, r.y + 1);
        screen.OnMouseUp(r.x + 1, r.y + 1);
    }
    EXPECT_EQ(gui->calls[gui->calls.size() - 2], "CloseWindow");
    EXPECT_EQ(gui->calls.back(), "MinimizeWindow");
}

// Captures the log and keeps the lines about states, screens and zones. The line for a zone is
// written when the zone changes and not for each report, and a number without a log name comes out
// as "Unknown".
TEST_F(ControllerFixture, StateAndZoneChangesAreLoggedByTheirNames)
{
    auto gui = Make();
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    gui->RequestUIState(UISTATE_RUNNING_LANGUAGE);
    TickAfter(*gui, 0);
    gui->SetProgressZone(12, 0);
    gui->SetProgressZone(12, 0.5f); // the same zone again: no line
    gui->SetProgressZone(3, 0);
    TestSupport::StopCapturedLogging();
    std::vector<std::string> lines;
    for (const auto& entry : record.entries)
    {
        // rfind with position 0 can match just at the start, so this tests for a prefix. Other log
        // lines of the run are dropped.
        if (entry.message.rfind("UI State", 0) == 0 || entry.message.rfind("Progress zone", 0) == 0 ||
            entry.message.rfind("Active screen", 0) == 0)
        {
            lines.push_back(entry.message);
        }
    }
    EXPECT_EQ(lines, (Calls{"UI State changed to: Unknown", "Active screen changed: language",
                            "Progress zone changed to: Unknown", "Progress zone changed to: ZONE_INSTALLAGENT"}));
}

// Follows one progress report all the way to the drawing calls. The tick writes the bar and the
// label, and Draw turns them into calls that the recording back end keeps as text.
TEST_F(ControllerFixture, TheInstallScreenDrawsWhatTheTicksWrote)
{
    TestSupport::TempDir dir;
    TestSupport::RecordingBackEnd backEnd;
    std::filesystem::create_directories(dir / "Test.app/Contents/Resources");
    for (const char* name : {"empty.png", "full.png"})
    {
        // The content is not a real image. The files only have to exist under the bundle's
        // resources, since the recording back end stands in for the drawing.
        TestSupport::WriteFile(dir / ("Test.app/Contents/Resources/" + std::string(name)), "png");
    }
    // The cache is shared by all of ui and is built around the local back end and folder. It is
    // therefore cleared at the end of the test, before those two are gone.
    ui::SetImageCache(std::make_shared<ui::ImageCache>(backEnd, dir / "Test.app"));
    // Replaces the whole layout and has to be in place before the screen is loaded. It has no
    // buttons and no zone line, so the tick must also cope with layers that are not there.
    m_layouts["screen.install"] = R"({"screen": [{"frame": {"bounds": [0, 0, 400, 300]}},
        {"progress": {"id": "install_progress", "bounds": [10, 100, 380, 10], "image_progress_empty": "empty.png",
                      "image_progress_full": "full.png", "bar_range": [0, 0, 380, 10], "lead_box": [0, 0, 0, 10]}},
        {"label": {"id": "install_progress_text", "bounds": [10, 120, 380, 20], "size": 12, "color": [1, 1, 1, 1]}}]})";
    auto gui = Make();
    gui->RequestUIState(UISTATE_RUNNING_INSTALL_PROGRESS);
    TickAfter(*gui, 0);
    gui->SetProgressZone(10, 0.5f); // 45 % overall
    TickAfter(*gui, 330);
    // Drops whatever was recorded while loading and ticking, leaving just the calls of the one
    // Draw.
    backEnd.calls.clear();
    gui->CurrentScreen()->Draw(backEnd);
    // The layout counts y from the bottom and the drawing from the top of the 300 high frame: the
    // bar lands at 300 - 100 - 10 = 190 and the text at 300 - 120 - 20 = 160. The filled part is
    // 0.45 * 380 = 171 wide, cut from the full image and drawn over the empty one.
    EXPECT_EQ(backEnd.calls, (Calls{"image empty {10 190 380 10} 1", "part full {10 190 171 10} from {0 0 171 10}",
                                    "text {Installing_App} Halvorne 12 {1 1 1 1} {10 160 380 20} []"}));
    ui::SetImageCache(nullptr);
}
