#include "app/WindowedEnd.h"

#include "app/QuitSignals.h"

#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "core/log/LogMessage.h"
#include "gui/shell/ShellController.h"

#include <cstdio>
#include <thread>

namespace App
{
namespace
{
// How often the end without a display looks whether the worker has stopped.
constexpr auto kStopPollInterval = std::chrono::milliseconds(10);
} // namespace

WindowedEnd::QuitNoting::QuitNoting(WindowedEnd& end) : m_end(end), m_client(*end.m_gui->Client()) {}

void WindowedEnd::QuitNoting::RequestQuit()
{
    // Once the worker has finished, the run has come to its own end, whatever follows.
    if (!m_end.m_gui->Flags().finished.load())
    {
        m_end.m_quitWhileWorking = true;
    }
    m_client.RequestQuit();
}

WindowedEnd::WindowedEnd(std::shared_ptr<ui::ShellController>& gui) : m_gui(gui) {}

const char* WindowedEnd::Mode() const
{
    return m_gui->IsSetupMode() ? "Setup" : "Launcher";
}

bool WindowedEnd::CutShort() const
{
    if (!m_quitWhileWorking)
    {
        return false;
    }
    // The work the run is for: Setup's install (or update) of the client, which leaves
    // the launch to the user's choice, and Launcher's launch.
    const int done = m_gui->IsSetupMode() ? Bootstrapper::ZONE_UPDATE_COMPLETE : Bootstrapper::ZONE_DONE;
    return m_gui->GetProgressZone() < done;
}

bool WindowedEnd::SayError() const
{
    const std::string code = m_gui->GetErrorCodeText();
    if (code.empty())
    {
        return false;
    }
    std::fprintf(stderr, "%s ended with error %s: %s\n", Mode(), code.c_str(),
                 m_gui->GetErrorMessage().c_str());
    return true;
}

void WindowedEnd::Say(const std::string& words, wynd::log::Level level) const
{
    std::fprintf(stderr, "%s\n", words.c_str());
    WYND_LOG(wynd::log::MainSource(), level) << words;
}

void WindowedEnd::Teardown()
{
    // The controller (and the bootstrapper it owns) goes here, not among the static
    // objects at exit, which it still uses as it ends: the logging stand-in takes over.
    Bootstrapper::SetGui(std::make_shared<Bootstrapper::LoggingGui>());
    m_gui.reset();
}

int WindowedEnd::Finish(int signal)
{
    const bool error = SayError();
    const bool cutShort = !error && CutShort();
    if (cutShort)
    {
        Say(std::string(Mode()) + " was stopped by " +
                (signal != 0 ? QuitSignals::Name(signal) : "closing its window"),
            wynd::log::LEVEL_INFO);
    }
    Teardown();
    return error || cutShort ? 1 : 0;
}

int WindowedEnd::FinishWithoutDisplay(const std::string& display, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    (void)SayError();
    Say(std::string(Mode()) + " was stopped by the loss of its display " + display, wynd::log::LEVEL_WARNING);
    // The quit the window's close would ask for, and the shutdown its next ticks would
    // take: the worker ends the step under way and stops.
    (void)m_gui->RequestQuit();
    while (!m_gui->GetBootstrap().Stop())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            Say("The worker did not stop: the Agent is left as it is", wynd::log::LEVEL_ERROR);
            return 1;
        }
        std::this_thread::sleep_for(kStopPollInterval);
    }
    Teardown();
    return 1;
}
} // namespace App
