#pragma once
// SIGTERM, SIGINT and SIGHUP as the user's quit: for the windowed run and the unattended
// one.
//
// The process blocks the termination signals on its main thread before main runs (the
// crash handler's rule, so that a hung main thread can be examined), and every thread
// inherits the block: until the crash handler's own receiving thread exists, nobody
// takes these signals and a SIGTERM stays pending for ever. The watch gives them a
// thread of its own ("Quit Signals") that only receives them, with a handler that wakes
// that thread through a pipe; the other threads keep them blocked. The crash handler
// installs its action again as the run goes on (the Agent's update does): the thread
// looks every 100 ms and puts ours back.
//
// The first signal calls onSignal on the watch's thread (not in the handler: it may do
// whatever is safe from another thread, such as waking the caller's main loop). A
// second one ends the process at once by the default action, for a run whose quit does
// not come to an end. With crash reporting on, a quit that has not ended the program
// within the hang check's time while the main thread stands still is reported as a hang
// ("SIGTERM [HANG]") and the process ends with status 1.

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
    // The signals watched, for messages.
    static constexpr const char* kNames = "SIGTERM, SIGINT and SIGHUP";
    // A watched signal's name ("SIGTERM"), "a signal" for any other.
    [[nodiscard]] static const char* Name(int signal);
    // The first signal a watch took since it last started, 0 when none came: however a
    // run routes its quit, the run's end can say what stopped it.
    [[nodiscard]] static int Received();

    // onSignal gets the signal's number.
    explicit QuitSignals(std::function<void(int)> onSignal);
    // Stops the watch.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Only one watch at a time; false when another runs or the pipes or the thread
    // cannot be made.
    [[nodiscard]] bool Start();
    // The thread stopped (onSignal is not called any more once this returns) and the
    // actions found at Start back in place. Starting again is allowed.
    void Stop();

private:
    static int ReceiveSignals(void* watch);
    void Watch();

    std::function<void(int)> m_onSignal;
    int m_wake[2] = {-1, -1}; // the handler writes, the watch's thread reads
    int m_stop[2] = {-1, -1}; // ends the watch's thread
    Halvorne::Thread::ThreadRecord* m_thread = nullptr;
    bool m_installed = false; // the handler has been put in place
    bool m_started = false;
};
} // namespace App
