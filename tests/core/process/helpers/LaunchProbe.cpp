// A program the launch tests start. It writes what it was started with to the file
// named by "--probe-out=<path>" (through a temporary name, so a reader sees it whole),
// optionally sleeps ("--probe-sleep=<ms>"), and exits with "--probe-exit=<code>".
//
// The report is a list of NUL-terminated "key=value" records: every argument ("arg"),
// the core's own argument list ("argument"), the working folder, the blocked and the
// ignored signals, the open descriptors above 2, the process, parent and session ids,
// and the core's bundle path and application folder.
#include "core/file/AppPaths.h"
#include "core/process/ProcessArguments.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::string Value(int argc, char** argv, const char* key)
{
    const std::size_t length = std::strlen(key);
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], key, length) == 0)
        {
            return argv[i] + length;
        }
    }
    return {};
}

void Add(std::string* report, const char* key, const std::string& value)
{
    report->append(key);
    report->push_back('=');
    report->append(value);
    report->push_back('\0');
}

std::string SignalList(bool (*test)(int))
{
    std::string list;
    for (int signal = 1; signal < NSIG; ++signal)
    {
        if (test(signal))
        {
            list += (list.empty() ? "" : ",") + std::to_string(signal);
        }
    }
    return list;
}

bool IsBlocked(int signal)
{
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

bool IsIgnored(int signal)
{
    struct sigaction action;
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

std::string OpenDescriptors()
{
    std::string list;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
    {
        return list;
    }
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder))
    {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != own)
        {
            list += (list.empty() ? "" : ",") + std::string(entry->d_name);
        }
    }
    closedir(folder);
    return list;
}
} // namespace

int main(int argc, char** argv)
{
    std::string report;
    for (int i = 0; i < argc; ++i)
    {
        Add(&report, "arg", argv[i]);
    }
    const Halvorne::Process::Arguments arguments;
    for (int i = 0; i < arguments.Count(); ++i)
    {
        Add(&report, "argument", arguments[i]);
    }
    char folder[4096];
    Add(&report, "cwd", getcwd(folder, sizeof folder) ? folder : "");
    Add(&report, "blocked", SignalList(IsBlocked));
    Add(&report, "ignored", SignalList(IsIgnored));
    Add(&report, "fds", OpenDescriptors());
    Add(&report, "pid", std::to_string(getpid()));
    Add(&report, "ppid", std::to_string(getppid()));
    Add(&report, "sid", std::to_string(getsid(0)));
    char path[1024];
    Add(&report, "bundle", Halvorne::Process::GetBundlePath(path, sizeof path) ? path : "");
    Add(&report, "appdir", Halvorne::Process::GetAppDirectory(path, sizeof path) ? path : "");

    const std::string out = Value(argc, argv, "--probe-out=");
    if (!out.empty())
    {
        const std::string temporary = out + ".part";
        FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file || std::fwrite(report.data(), 1, report.size(), file) != report.size() ||
            std::fclose(file) != 0 || std::rename(temporary.c_str(), out.c_str()) != 0)
        {
            _exit(99);
        }
    }
    const std::string sleep = Value(argc, argv, "--probe-sleep=");
    if (!sleep.empty())
    {
        usleep(static_cast<useconds_t>(std::atoi(sleep.c_str())) * 1000u);
    }
    const std::string code = Value(argc, argv, "--probe-exit=");
    std::fflush(nullptr);
    _exit(code.empty() ? 0 : std::atoi(code.c_str()));
}
