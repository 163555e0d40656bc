// A 200 MB body over loopback from a private test peer (its generated-bytes path, so
// nothing large is written anywhere) through an asynchronous DownloadURL, against the
// curl program fetching the same URL to /dev/null in the same run. After the runs a
// summary prints the throughput ratio ours/curl.

#include "core/sync/Lock.h"
#include "core/net/UrlDownload.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

using namespace Halvorne;

namespace
{
constexpr u64 kBodyBytes = 200ull * 1024 * 1024;

// The test peer, started for this run and stopped at its end.
class Peer
{
public:
    bool Start()
    {
        std::string program = Executable();
        int out[2];
        if (pipe(out) != 0)
        {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string portOption = "--port";
        std::string zero = "0";
        char* argv[] = {program.data(), portOption.data(), zero.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0)
        {
            close(out[0]);
            std::fprintf(stderr, "cannot start the test peer %s\n", program.c_str());
            m_pid = -1;
            return false;
        }
        // The first line is "port=<n>".
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
        {
            line.push_back(c);
        }
        close(out[0]);
        if (line.rfind("port=", 0) != 0)
        {
            return false;
        }
        m_port = std::atoi(line.c_str() + 5);
        return m_port > 0;
    }

    ~Peer()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    [[nodiscard]] std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    static std::string Executable()
    {
        if (const char* path = std::getenv("HALVORNE_HTTPPEER_EXECUTABLE"); path != nullptr && *path != '\0')
        {
            return path;
        }
        // bench/bench_UrlDownload beside tools/httppeer/halvorne-httppeer in the build tree.
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
        dir = dir.substr(0, dir.rfind('/'));
        return dir + "/../tools/httppeer/halvorne-httppeer";
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

Peer g_peer;
std::string g_url;

class CountingCallback : public URL::DownloadCallback
{
public:
    void Reset()
    {
        m_bytes = 0;
        m_status = -1;
    }
    [[nodiscard]] u64 Bytes() const { return m_bytes.load(); }
    [[nodiscard]] int Status() const { return m_status.load(); }
    void Wait() { Lock::Event::Wait(&m_done); }

    bool WantsContent() override { return true; }
    void OnStatusCode(int) override {}
    unsigned GetTimeoutMs() override { return 10000; }
    bool IsSynchronous() override { return false; }
    void WaitForCompletion() override { Wait(); }
    bool OnData(const void*, unsigned length) override
    {
        m_bytes.fetch_add(length, std::memory_order_relaxed);
        return true;
    }
    void OnComplete(URL::DownloadStatus status) override
    {
        m_status = status;
        Lock::Event::Set(&m_done);
    }

private:
    std::atomic<u64> m_bytes{0};
    std::atomic<int> m_status{-1};
    Lock::Event m_done;
};

struct Throughput
{
    double bytes = 0;
    double seconds = 0;
    [[nodiscard]] double Rate() const { return seconds > 0 ? bytes / seconds : 0; }
};
Throughput g_ours;
Throughput g_curl;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void OursDownloadURL(benchmark::State& state)
{
    CountingCallback callback;
    for (auto _ : state)
    {
        callback.Reset();
        const auto start = std::chrono::steady_clock::now();
        if (!URL::DownloadURL(g_url.c_str(), &callback))
        {
            state.SkipWithError("DownloadURL refused the request");
            return;
        }
        callback.Wait();
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        if (callback.Status() != URL::DOWNLOAD_SUCCESS || callback.Bytes() != kBodyBytes)
        {
            state.SkipWithError("the download did not deliver the whole body");
            return;
        }
        g_ours.bytes += static_cast<double>(kBodyBytes);
        g_ours.seconds += seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void CurlProgram(benchmark::State& state)
{
    std::vector<std::string> arguments = {"curl", "-s", "-S", "-f", "-o", "/dev/null", g_url};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        {
            state.SkipWithError("cannot run curl");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("curl failed");
            return;
        }
        g_curl.bytes += static_cast<double>(kBodyBytes);
        g_curl.seconds += seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!g_peer.Start())
    {
        std::fprintf(stderr, "the test peer did not start\n");
        return 1;
    }
    g_url = g_peer.Url("/bench/_gen/" + std::to_string(kBodyBytes));
    benchmark::RegisterBenchmark("DownloadURL/curl/200MB", CurlProgram)
        ->Iterations(10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DownloadURL/ours/200MB", OursDownloadURL)
        ->Iterations(10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ours.Rate() > 0 && g_curl.Rate() > 0)
    {
        std::printf("\nthroughput ours %.1f MB/s, curl %.1f MB/s, ratio ours/curl %.2f\n", g_ours.Rate() / 1e6,
                    g_curl.Rate() / 1e6, g_ours.Rate() / g_curl.Rate());
    }
    return 0;
}
