#include "bootstrap/installcontext/SimpleInstallContext.h"

#include "bootstrap/neighbours/LoggingGui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Bootstrapper
{
namespace
{
// The three threads of an install: the Agent client's handler thread answering forms,
// the GUI thread changing the choices, and the "Bootstrapper" thread in the
// configuration wait, which ends when the handler thread reports the start.
TEST(SimpleInstallContextConcurrencyTests, FormsChoicesAndTheWait)
{
    LoggingGui gui;
    SimpleInstallContext context(nullptr, &gui, "voidrunner", "", "voidrunner", "enUS", "", "");
    std::atomic<bool> choicesDone{false};
    std::thread waiter([&] { context.WaitForConfiguration({}); });
    std::thread choices([&] {
        for (int i = 0; i < 300; ++i)
        {
            context.SetInstallDir("/Games/" + std::to_string(i));
            context.SetCreateShortcuts(i % 2 == 0);
            context.AddLanguage("l" + std::to_string(i % 5));
            if (i % 50 == 0)
            {
                context.Finalize();
            }
        }
        choicesDone.store(true);
    });
    std::thread handler([&] {
        auto form = Agent::MakeRef<Agent::InstallForm>();
        form->language.defaultLanguages = {"enUS"};
        for (int i = 0; i < 300; ++i)
        {
            context.OnInstallFormRequest(form);
            (void)context.GetInstallType();
            (void)context.GetRequestCopy();
        }
        while (!choicesDone.load())
        {
            std::this_thread::yield();
        }
        context.OnInstallStarted();
    });
    handler.join();
    choices.join();
    waiter.join();
    EXPECT_TRUE(context.IsStarted());
    const auto request = context.GetRequestCopy();
    EXPECT_EQ(request->gameFolder, "/Games/299");
    EXPECT_EQ(request->shortcut, "none");
}
// Forms the user must answer go to the GUI as tasks, posted on the handler thread while
// the GUI thread runs the queue; every task runs once, on the GUI thread, in order.
TEST(SimpleInstallContextConcurrencyTests, ShownFormsCrossTheGuiQueue)
{
    LoggingGui gui;
    SimpleInstallContext context(nullptr, &gui, "voidrunner", "", "voidrunner", "enUS", "", "");
    auto form = Agent::MakeRef<Agent::InstallForm>();
    form->language.languages = {"enUS"};
    form->gameFolder.gameFolder = "/Games/Wyndmoor";
    form->gameFolder.folderName = "Wyndmoor";
    form->eula.eula = true;
    constexpr int kForms = 200;
    std::atomic<bool> posted{false};
    std::thread handler([&] {
        for (int i = 0; i < kForms; ++i)
        {
            context.OnInstallFormRequest(form);
        }
        context.OnInstallStarted();
        posted.store(true);
    });
    int ran = 0;
    while (!posted.load())
    {
        ran += gui.RunPendingTasks();
    }
    handler.join();
    ran += gui.RunPendingTasks();
    EXPECT_EQ(ran, kForms + 1);
    EXPECT_EQ(gui.Flags().requestedUiState.load(), 6) << "the start's task ran last";
}
} // namespace
} // namespace Bootstrapper
