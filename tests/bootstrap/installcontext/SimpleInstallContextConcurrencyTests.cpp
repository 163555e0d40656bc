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
} // namespace
} // namespace Bootstrapper
