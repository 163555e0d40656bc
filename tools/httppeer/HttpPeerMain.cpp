// halvorne-httppeer: the loopback HTTP test peer as a program (see README.md).

#include "tools/httppeer/Server.h"
#include "tools/parentwatch/ParentWatch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
constexpr const char* kUsage =
    "usage: halvorne-httppeer [--root <dir>] [--port <n>] [--port-file <path>] [--pid-file <path>]\n"
    "                         [--threads <n>] [--parent-pid <pid>] [--verbose]\n"
    "Serves 127.0.0.1 only; prints \"port=<n>\" once listening; stops on SIGTERM or SIGINT,\n"
    "and at once when the process --parent-pid names ends.\n";

// What the command line sets. An empty file path means that file is not written, and parent 0
// means no process is watched.
struct Arguments
{
    HttpPeer::ServerOptions options;
    std::string portFile;
    std::string pidFile;
    pid_t parent = 0;
};

// Accepts a whole decimal number from 0 to max. The value is assigned even on failure, so callers
// may use it only after a true result.
bool ParseNumber(const char* text, long max, long& value)
{
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise look like a failure here.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // end != text rejects an empty value, and the test for the terminator rejects trailing text
    // such as "80x".
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

// Apart from --verbose, each option takes the next argument as its value. A repeated option
// overwrites the earlier one. On failure the reason has been printed and arguments may be partly
// filled.
bool ParseArguments(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view name = argv[i];
        if (name == "--verbose")
        {
            arguments.options.verbose = true;
            continue;
        }
        // Checked before the name is looked at, so an unknown option in last place is also
        // reported as needing a value.
        if (i + 1 == argc)
        {
            std::fprintf(stderr, "halvorne-httppeer: %s needs a value\n", argv[i]);
            return false;
        }
        const char* value = argv[++i];
        long number = 0;
        if (name == "--root")
        {
            char resolved[PATH_MAX];
            // realpath makes the root absolute, resolves symbolic links and fails when the path
            // does not exist, so a mistyped root ends the program before it listens.
            if (!realpath(value, resolved))
            {
                std::fprintf(stderr, "halvorne-httppeer: root %s: %s\n", value, std::strerror(errno));
                return false;
            }
            // The number options below test their value within the condition. One out of range,
            // such as --threads 0, therefore falls through to the "bad argument" branch.
            arguments.options.root = resolved;
        }
        else if (name == "--port" && ParseNumber(value, 65535, number))
        {
            arguments.options.port = static_cast<int>(number);
        }
        else if (name == "--threads" && ParseNumber(value, 4096, number) && number > 0)
        {
            arguments.options.threads = static_cast<std::size_t>(number);
        }
        else if (name == "--port-file")
        {
            arguments.portFile = value;
        }
        else if (name == "--pid-file")
        {
            arguments.pidFile = value;
        }
        else if (name == ParentWatch::kOption && ParentWatch::ParsePid(value, arguments.parent))
        {
        }
        else
        {
            std::fprintf(stderr, "halvorne-httppeer: bad argument %s %s\n", argv[i - 1], value);
            return false;
        }
    }
    return true;
}

// Through a temporary name and rename, so a reader never sees half a number.
bool WriteNumberFile(const std::string& path, long number)
{
    // The temporary file sits in the same directory because rename cannot cross file systems; the
    // process id keeps two peers from sharing one.
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        std::fprintf(stderr, "halvorne-httppeer: cannot create %s: %s\n", temporary.c_str(),
                     std::strerror(errno));
        return false;
    }
    const std::string text = std::to_string(number) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Closes the descriptor even after a failed write. The result counts too, since some file
    // systems report a write error only at close.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::fprintf(stderr, "halvorne-httppeer: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace

// Returns 2 for bad arguments, 1 when the server or its files could not be set up, and 0 after a
// requested stop.
int main(int argc, char** argv)
{
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments))
    {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The signals that stop the peer are taken by sigwait below; every thread the server
    // starts inherits the mask, so none of them is interrupted by one.
    sigset_t stopSignals;
    // The signals have to be blocked before the server exists. Left unblocked in some thread, one
    // of them could end the process by its default action, skipping the cleanup at the end.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A hangup, such as a closing terminal, therefore gets the same orderly stop as the other two
    // signals.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a pipe whose reader has gone, such as stdout, then returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    if (arguments.parent > 0)
    {
        ParentWatch::EndWithProcess(arguments.parent);
    }

    HttpPeer::Server server(arguments.options);
    std::string error;
    if (!server.Start(error))
    {
        std::fprintf(stderr, "halvorne-httppeer: %s\n", error.c_str());
        return 1;
    }
    // The files first: whoever reads the port line may look for them at once. The pid file
    // before the port file, which tells a waiting script that both are there.
    if ((!arguments.pidFile.empty() && !WriteNumberFile(arguments.pidFile, getpid())) ||
        (!arguments.portFile.empty() && !WriteNumberFile(arguments.portFile, server.Port())))
    {
        server.Stop();
        return 1;
    }
    std::printf("port=%d\n", server.Port());
    // Output to a pipe or file is fully buffered, so without the flush a waiting parent would not
    // see the port while the peer runs.
    std::fflush(stdout);

    int received = 0;
    // sigwait returns nonzero on an error, not on a signal, so the loop just waits again. Which
    // signal arrived makes no difference.
    while (sigwait(&stopSignals, &received) != 0)
    {
    }
    // The files are removed only after the server has stopped, so they remain in place while it
    // shuts down.
    server.Stop();
    if (!arguments.portFile.empty())
    {
        unlink(arguments.portFile.c_str());
    }
    if (!arguments.pidFile.empty())
    {
        unlink(arguments.pidFile.c_str());
    }
    return 0;
}
