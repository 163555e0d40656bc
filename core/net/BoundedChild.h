#pragma once
// Child processes that answer on a pipe and must end by a deadline: the desktop's
// settings tool and the program that evaluates a proxy auto-configuration script (whose
// engine cannot be interrupted, so it runs in a child that can be killed).
//
// Each child leads a process group of its own. Whatever happens (the answer arrives,
// it grows too long, the deadline passes) the group is killed before the child is
// reaped, so neither the child nor anything it started outlives the call. The child's
// id is still reserved while it is unreaped, so the kill can never reach a stranger
// (where SIGCHLD is ignored and the system has reaped it already, nothing is killed).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Halvorne::Proxy
{
struct ChildOutcome
{
    std::string output;    // what the child wrote, at most the limit
    bool timedOut = false; // the deadline (or the abort deadline) passed before the child ended
    bool tooLong = false;  // it wrote more than the limit
    int waitStatus = 0;    // as waitpid gives it

    // Ended by itself with status 0, in time, within the limit.
    [[nodiscard]] bool Succeeded() const;
};

// Runs program (an absolute path) with arguments (argv[0] first), its standard input
// input (a descriptor, /dev/null for -1), its standard error on /dev/null and no other
// descriptor of this process, and reads its standard output until the child has ended
// and its output is drained, the output exceeds limit, the deadline passes or
// abortAfter (AbortDeadline.h, looked at every few milliseconds) has passed; then kills
// the child's process group and reaps the child. Nothing when it cannot be started.
[[nodiscard]] std::optional<ChildOutcome> RunProgram(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::size_t limit, int input = -1,
                                                     const std::atomic<long long>* abortAfter = nullptr);
} // namespace Halvorne::Proxy
