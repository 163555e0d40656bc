#pragma once
// SIGTERM and SIGINT during the windowed run: the desktop's quit, taken on the main loop.
//
// The process blocks the termination signals on its main thread before main runs (the
// crash handler's rule, so that a hung main thread can be examined), and every thread
// inherits the block: until the crash handler's own receiving thread exists, nobody
// takes these signals and a SIGTERM stays pending for ever. The watch gives them a
// thread of its own ("Quit Signals") that only receives them, with a handler that wakes
// the main loop through a pipe; the main thread keeps them blocked. The crash handler
// installs its action again as the run goes on (the Agent's update does): a check on
// the main loop every tick puts ours back.
//
// The first signal runs onQuit on the main loop. A second one ends the process at once
// by the default action, for a run whose quit does not come to an end.

#include <functional>

namespace Halvorne::Thread
{
struct ThreadRecord;
}

namespace App
{
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onQuit);
    // The actions found at Start back in place, the thread stopped.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Installs the watch on the default main context. Only one watch at a time; false
    // when another runs or the pipe or the thread cannot be made.
    [[nodiscard]] bool Start();

private:
    static int ReceiveSignals(void* watch);
    void Stop();

    std::function<void()> m_onQuit;
    int m_wake[2] = {-1, -1}; // the handler writes, the main loop reads
    int m_stop[2] = {-1, -1}; // ends the receiving thread
    Halvorne::Thread::ThreadRecord* m_thread = nullptr;
    unsigned m_wakeSource = 0;
    unsigned m_checkSource = 0;
    bool m_started = false;
};
} // namespace App
