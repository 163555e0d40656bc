// LaunchProcess and its conveniences: elevated, task and independent launches.
#include "core/process/ProcessLaunch.h"

#include "core/base/StartupSteps.h"
#include "core/file/FileApi.h"
#include "core/process/ProcessMonitor.h"
#include "core/process/ProcessSpawn.h"
#include "core/process/ProcessWait.h"
#include "core/text/String.h"
#include "platform/Bundle.h"
#include "platform/Elevation.h"
#include "platform/ProcessList.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

namespace Halvorne::Process
{
namespace
{
// How often an elevated launch looks whether pkexec has started the program.
constexpr long kElevationPollNs = 5'000'000;
// The bytes of a program's name the kernel keeps.
constexpr std::size_t kCommandNameLength = 15;

// The launcher's start-up step: the stand-in of looking up the platform's launch
// entry point is finding out once whether the kernel offers pidfds.
void StartLauncher()
{
    ProbePidfd();
}
HALVORNE_STARTUP_STEP(s_launcherStep, Startup::STEP_PROCESS_LAUNCH, StartLauncher, nullptr);

void SetError(LaunchResult* out, int error)
{
    if (out)
    {
        out->error.store(error, std::memory_order_release);
    }
}

// The program's executable: the file itself, or a bundle folder's executable; as an
// absolute path (a launch in another working folder must still find it).
bool ResolveExecutable(const char* path, std::string* out)
{
    const u32 length = String::Length(path);
    if (length == 0 || length > kLaunchPathLength)
    {
        return false;
    }
    char posix[kLaunchPathLength + 1];
    File::ToPosixPath(path, posix, sizeof posix);
    char absolute[kLaunchPathLength + 1];
    if (!File::MakeAbsolutePath(posix, absolute, sizeof absolute, false))
    {
        return false;
    }
    switch (File::GetPathKind(absolute))
    {
    case 1:
        *out = absolute;
        return true;
    case 2:
        return Platform::FindBundleExecutable(absolute, out);
    default:
        return false;
    }
}

// The split arguments, refused when one holds a NUL (it would be cut at the C level).
bool BuildArguments(const LaunchParams& params, std::vector<std::string>* out)
{
    *out = SplitLaunchArguments(params.arguments);
    for (const std::string& argument : *out)
    {
        if (argument.find('\0') != std::string::npos)
        {
            return false;
        }
    }
    return true;
}

// A running process of the same executable, owned by anyone whose executable we may
// read; 0 when none.
int FindRunningInstance(const std::string& executable)
{
    std::vector<int> pids;
    if (!Platform::ListProcessIds(&pids))
    {
        return 0;
    }
    char resolved[PATH_MAX];
    const std::string wanted = realpath(executable.c_str(), resolved) ? std::string(resolved) : executable;
    const int self = getpid();
    std::string running;
    for (const int pid : pids)
    {
        Platform::ProcessStat stat;
        if (pid != self && Platform::ReadProcessExecutable(pid, &running) && running == wanted &&
            Platform::ReadProcessStat(pid, &stat) && stat.state != 'Z' && stat.state != 'X')
        {
            return pid;
        }
    }
    return 0;
}

struct Started
{
    int pid = 0;
    bool child = true;
    bool ended = false; // already reaped (an elevated program that ended at once)
    int status = 0;
};

// pkexec runs the program itself once authorized (the process keeps its id and takes
// the program's name), or exits with its own status when not. Waits until one of the
// two is seen. The user may take a while to answer: like the platform's authorization
// call, this blocks until then.
bool AwaitAuthorization(int pid, Started* started, int* error)
{
    // The kernel names the process after pkexec's file (at most 15 bytes) until pkexec
    // starts the program. Known in advance: a name read after the start may already be
    // the program's, and then the program's start would never be seen.
    const std::string launcherName = std::string(Platform::kElevationProgram).substr(0, kCommandNameLength);
    for (;;)
    {
        int status = 0;
        if (Detail::WaitForProcess(pid, -1, true, 0, &status) == Detail::WAIT_ENDED)
        {
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (code == Platform::kElevationDismissed || code == Platform::kElevationNotAuthorized)
            {
                *error = LAUNCH_ERROR_REFUSED;
                return false;
            }
            // Any other status is the program's own: it ran and has ended already.
            started->ended = true;
            started->status = status;
            return true;
        }
        Platform::ProcessStat now;
        if (Platform::ReadProcessStat(pid, &now) && now.state != 'Z' && now.command != launcherName)
        {
            return true;
        }
        timespec pause{0, kElevationPollNs};
        nanosleep(&pause, nullptr);
    }
}

bool LaunchElevated(const std::string& executable, const std::vector<std::string>& arguments,
                    const LaunchParams& params, Started* started, int* error)
{
    if (arguments.size() > kMaxElevatedArguments)
    {
        *error = LAUNCH_ERROR_TOO_MANY_ARGUMENTS;
        return false;
    }
    std::string pkexec;
    if (!Platform::FindProgramOnPath(Platform::kElevationProgram, &pkexec))
    {
        *error = LAUNCH_ERROR_FAILED;
        return false;
    }
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(pkexec);
    argv.push_back(executable);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Detail::SpawnRequest request;
    request.program = pkexec.c_str();
    request.argv = &argv;
    request.workingDirectory = params.workingDirectory;
    if (!Detail::Spawn(request, &started->pid))
    {
        *error = LAUNCH_ERROR_FAILED;
        return false;
    }
    return AwaitAuthorization(started->pid, started, error);
}

bool LaunchDirect(const std::string& executable, const std::vector<std::string>& arguments,
                  const LaunchParams& params, bool task, Started* started, int* error)
{
    if (!task && params.reuseRunningInstance)
    {
        if (const int running = FindRunningInstance(executable))
        {
            started->pid = running;
            started->child = false;
            return true;
        }
    }
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(executable);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Detail::SpawnRequest request;
    request.program = executable.c_str();
    request.argv = &argv;
    request.workingDirectory = params.workingDirectory;
    request.newSession = !task;
    if (!Detail::Spawn(request, &started->pid) || started->pid < 1)
    {
        *error = LAUNCH_ERROR_FAILED;
        return false;
    }
    return true;
}

bool LaunchPrepared(const char* path, const LaunchParams& params, LaunchResult* out)
{
    if (out)
    {
        if (out->monitor)
        {
            // A result record serves one launch.
            SetError(out, LAUNCH_ERROR_FAILED);
            return false;
        }
        out->state.store(LAUNCH_STATE_STARTING, std::memory_order_release);
        out->error.store(LAUNCH_ERROR_NONE, std::memory_order_release);
    }
    std::string executable;
    if (!path || !ResolveExecutable(path, &executable))
    {
        SetError(out, LAUNCH_ERROR_NOT_EXECUTABLE);
        return false;
    }
    std::vector<std::string> arguments;
    if (!BuildArguments(params, &arguments))
    {
        SetError(out, LAUNCH_ERROR_FAILED);
        return false;
    }
    const bool elevated =
        params.elevation == ELEVATION_ALWAYS || (params.elevation == ELEVATION_IF_ROOT && geteuid() == 0);
    Started started;
    int error = LAUNCH_ERROR_NONE;
    const bool ok = elevated ? LaunchElevated(executable, arguments, params, &started, &error)
                             : LaunchDirect(executable, arguments, params,
                                            (params.flags & LAUNCH_FLAG_TASK) != 0, &started, &error);
    if (!ok)
    {
        SetError(out, error);
        return false;
    }
    if (!out)
    {
        if (started.child && !started.ended)
        {
            ReapWhenEnded(started.pid);
        }
        return true;
    }
    out->pid.store(started.pid, std::memory_order_release);
    out->state.store(LAUNCH_STATE_RUNNING, std::memory_order_release);
    MonitorStart start;
    start.pid = started.pid;
    start.child = started.child;
    start.ended = started.ended;
    start.status = started.status;
    start.timeout = params.timeout;
    start.onExit = params.onExit;
    start.user = params.user;
    (void)StartMonitor(start, out, params.wait != 0);
    return true;
}

bool LaunchWithList(const char* path, std::vector<std::string> arguments, void (*onExit)(void*), void* user,
                    bool reuseRunningInstance, int* pid, bool wait)
{
    LaunchParams params;
    params.arguments = std::move(arguments);
    params.onExit = onExit;
    params.user = user;
    params.reuseRunningInstance = reuseRunningInstance ? 1 : 0;
    params.wait = wait ? 1 : 0;
    LaunchResult result;
    const bool ok = LaunchProcess(path, &params, &result);
    if (pid)
    {
        *pid = result.pid.load(std::memory_order_acquire);
    }
    return ok;
}
} // namespace

std::vector<std::string> SplitLaunchArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> split;
    for (const std::string& argument : arguments)
    {
        std::size_t start = 0;
        while (start <= argument.size())
        {
            std::size_t end = argument.find('\n', start);
            if (end == std::string::npos)
            {
                end = argument.size();
            }
            if (end > start)
            {
                split.emplace_back(argument, start, end - start);
            }
            start = end + 1;
        }
    }
    return split;
}

bool LaunchProcess(const char* path, const LaunchParams* params, LaunchResult* out)
{
    try
    {
        if (params)
        {
            return LaunchPrepared(path, *params, out);
        }
        const LaunchParams defaults;
        return LaunchPrepared(path, defaults, out);
    }
    catch (const std::bad_alloc&)
    {
        SetError(out, LAUNCH_ERROR_FAILED);
        return false;
    }
}

bool Launch(const char* path, void (*onExit)(void*), void* user, bool reuseRunningInstance, int* pid)
{
    try
    {
        return LaunchWithList(path, {}, onExit, user, reuseRunningInstance, pid, false);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool LaunchWithArgumentText(const char* path, const char* text, void (*onExit)(void*), void* user,
                            bool reuseRunningInstance, int* pid, bool wait)
{
    try
    {
        std::vector<std::string> arguments;
        if (text)
        {
            arguments.emplace_back(text);
        }
        return LaunchWithList(path, std::move(arguments), onExit, user, reuseRunningInstance, pid, wait);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool LaunchWithArguments(const char* path, int argc, char** argv, void (*onExit)(void*), void* user,
                         bool reuseRunningInstance, int* pid, bool wait)
{
    try
    {
        std::vector<std::string> arguments;
        for (int i = 0; argv && i < argc; ++i)
        {
            if (argv[i])
            {
                arguments.emplace_back(argv[i]);
            }
        }
        return LaunchWithList(path, std::move(arguments), onExit, user, reuseRunningInstance, pid, wait);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

int GetCurrentProcessId()
{
    return static_cast<int>(getpid());
}
} // namespace Halvorne::Process
