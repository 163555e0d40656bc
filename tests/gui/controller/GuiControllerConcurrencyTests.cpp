// The controller between the main thread's tick and the worker threads: tasks queued
// while the tick drains the queue, progress and errors written while it reads them, and
// the worker's request for the language screen racing the tick's own state changes.
#include "gui/controller/GuiController.h"

#include "tests/gui/support/ControllerFixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace Bootstrapper;
using TestSupport::ControllerFixture;

TEST_F(ControllerFixture, TasksQueuedFromAnotherThreadWhileTickingRunOnceInOrder)
{
    auto gui = Make();
    constexpr int kTasks = 5000;
    std::vector<int> ran; // main thread only: the tasks run there
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kTasks; ++i)
        {
            gui->PostTask([&ran, i] { ran.push_back(i); });
            gui->SetProgressZone(i % 14, static_cast<float>(i % 10) / 10.0f);
            gui->SetUpdatingWait(i % 2 == 0);
        }
        done.store(true);
    });
    while (!done.load())
    {
        TickAfter(*gui, 330);
    }
    worker.join();
    TickAfter(*gui, 330);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i)
    {
        ASSERT_EQ(ran[i], i);
    }
}

TEST_F(ControllerFixture, TheLanguageRequestIsNeverLostToTheTick)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    for (int round = 0; round < 300; ++round)
    {
        // The main thread moves between screens of its own while the worker asks for the
        // language screen once; whatever the interleaving, the request is applied (the
        // language screen is shown) by the tick after it at the latest.
        gui->ConfirmLanguage();
        ASSERT_EQ(gui->GetUIState(), UISTATE_RUNNING_BOOTSTRAP);
        gui->calls.clear();
        std::atomic<bool> asked{false};
        std::thread worker([&] {
            std::this_thread::yield();
            gui->RequestUIState(UISTATE_RUNNING_LANGUAGE);
            asked.store(true);
        });
        while (!asked.load())
        {
            gui->Tick();
            gui->ConfirmLanguage();
        }
        worker.join();
        gui->Tick();
        ASSERT_NE(std::find(gui->calls.begin(), gui->calls.end(), "OnScreenChanged language"), gui->calls.end())
            << round;
    }
}

TEST_F(ControllerFixture, AnErrorSetWhileTickingIsShown)
{
    auto gui = Make();
    TickAfter(*gui, 0);
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
        {
            gui->SetProgressZone(3, static_cast<float>(i) / 200.0f);
        }
        gui->SetError("BTS00000042", "Worker failed", false);
        gui->SetFinished();
    });
    while (gui->GetUIState() != UISTATE_RUNNING_ERROR)
    {
        TickAfter(*gui, 330);
    }
    worker.join();
    EXPECT_EQ(gui->GetErrorCodeText(), "BTS00000042");
    EXPECT_EQ(gui->CurrentScreenName(), "error");
}
