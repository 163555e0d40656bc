// URL downloads from nginx on loopback (with workers enough that it keeps up with any
// client here), ours against in-process libcurl with the same options and against the
// curl program (its own time_total, so its start-up is not counted), interleaved round
// by round:
//   - one 200 MB body, asynchronous DownloadURL. Its wall time is bound by the server
//     (one nginx connection is served by one worker, which is busy the whole transfer),
//     so the headline is the client's CPU per byte, ours against libcurl's;
//   - 1,000 range requests of 16 KiB: synchronous DownloadURL one after another against
//     libcurl with one reused handle, and asynchronous ones queued at once against a
//     libcurl multi handle kept at 8 transfers in flight (the same per-host cap), each
//     finished handle reused for the next request;
//   - the peak resident memory of a 200 MB asynchronous download against a 16-byte one.
// Skips with a message when nginx is not installed.

#include "core/base/Types.h"
#include "core/net/UrlDownload.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawnp in CurlProgram, so the curl program runs with this process's own
// environment.
extern char** environ;

using namespace Halvorne;

namespace
{
// 209,715,200 bytes. SmallRange also takes its offsets from this size, so the range requests read
// from the same big.bin.
constexpr u64 kBigBytes = 200ull * 1024 * 1024;
constexpr u64 kTinyBytes = 16;
constexpr int kSmallRequests = 1000;
constexpr u64 kSmallBytes = 16 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024; // what DownloadURL asks of libcurl

// ---------------------------------------------------------------------------------
// nginx serving a folder of its own on an ephemeral loopback port.

std::string FindProgram(const char* name)
{
    // The directories are tried in this order and the first executable match wins. PATH is not
    // consulted, and an empty string means none was found.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/"})
    {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0)
        {
            return path;
        }
    }
    return {};
}

// A port that was free a moment ago: nginx may still lose it to another program, so
// the start is retried on a clash.
int FreeLoopbackPort()
{
    // The port in the zeroed address is 0, so bind lets the kernel pick a free one and getsockname
    // reads it back. The socket is closed before returning so that nginx can bind the port itself.
    // Any failure leaves 0, which Start counts as a failed attempt.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return port;
}

// Tells whether something listens on the loopback port, by a connect that is closed again at once.
// StartOn polls it to learn when the server is ready.
bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u16>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
    {
        close(fd);
    }
    return ok;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs first, so the file is closed even after a short write. Its result counts because
    // small texts leave the stdio buffer only here; ResetPeak depends on that to learn whether the
    // kernel took the value.
    return std::fclose(file) == 0 && ok;
}

// Fills a file by repeating one 1 MiB block. The big file takes 200 full writes, the tiny one a
// single write of 16 bytes. A short write counts as a failure and ends the loop.
bool WritePatternFile(const std::string& path, u64 size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return false;
    }
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
    {
        // Gives 0, 16, 32, 49 for the first four bytes. The clients only count what they receive,
        // so the values are never compared.
        block[i] = static_cast<char>((i * 131) >> 3);
    }
    bool ok = true;
    for (u64 done = 0; ok && done < size;)
    {
        const size_t n = static_cast<size_t>(std::min<u64>(block.size(), size - done));
        ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    return close(fd) == 0 && ok;
}

// Owns the temporary folder and the nginx master process. Start creates both and Stop releases
// both; the destructor calls Stop too, so the folder also goes away when Start fails halfway and
// main returns early.
class Nginx
{
public:
    ~Nginx() { Stop(); }

    // Empty when nginx is missing or does not start; the reason goes to stderr.
    [[nodiscard]] bool Start()
    {
        const std::string program = FindProgram("nginx");
        if (program.empty())
        {
            std::fprintf(stderr, "nginx is not installed (Debian's nginx-light): the download benchmark is skipped\n");
            return false;
        }
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the X's in place, so the
        // string has to be writable.
        std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/halvorne-url-bench-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
        {
            std::perror("mkdtemp");
            return false;
        }
        // Recorded before any later step can fail, because Stop removes only the folder named
        // here.
        m_dir = dir;
        // nginx's workers may run as another user: they must be able to read the files.
        chmod(m_dir.c_str(), 0755);
        mkdir((m_dir + "/www").c_str(), 0755);
        if (!WritePatternFile(m_dir + "/www/big.bin", kBigBytes) || !WritePatternFile(m_dir + "/www/tiny.bin", kTinyBytes))
        {
            std::fprintf(stderr, "cannot write the files nginx serves under %s\n", m_dir.c_str());
            return false;
        }
        // Each attempt takes a fresh port, and StartOn rewrites nginx.conf for it. m_port is set
        // only once nginx answers, so Url is meaningful only after a successful Start.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const int port = FreeLoopbackPort();
            if (port > 0 && StartOn(program, port))
            {
                m_port = port;
                return true;
            }
        }
        std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", m_dir.c_str());
        return false;
    }

    // May be called more than once: m_pid and m_dir are reset as they are released, so the
    // destructor finds nothing left after main's own call.
    void Stop()
    {
        if (m_pid > 0)
        {
            // SIGQUIT asks nginx for a graceful shutdown. Waiting for the master to end comes
            // before the folder is deleted, since nginx keeps its log and pid file there.
            kill(m_pid, SIGQUIT);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (!m_dir.empty())
        {
            const std::string command = "rm -rf '" + m_dir + "'";
            if (std::system(command.c_str()) != 0)
            {
                std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
            }
            m_dir.clear();
        }
    }

    [[nodiscard]] std::string Url(const char* name) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
    }

private:
    // Makes one start attempt on the given port and returns true only once it accepts connections,
    // with m_pid set. On every failure after the fork the child has already been reaped, so Start
    // can simply try again.
    bool StartOn(const std::string& program, int port)
    {
        // "daemon off" keeps the master as our direct child, so the pid from fork is the one Stop
        // signals and waits for. The temp paths point into our folder so that nginx needs no write
        // access to system directories. The high keepalive_requests keeps it from closing
        // connections in the middle of a run of small requests.
        const std::string config = "worker_processes 4;\n"
                                   "daemon off;\n"
                                   "master_process on;\n"
                                   "pid " + m_dir + "/nginx.pid;\n"
                                   "error_log " + m_dir + "/error.log warn;\n"
                                   "events { worker_connections 4096; }\n"
                                   "http {\n"
                                   "  access_log off;\n"
                                   "  sendfile on;\n"
                                   "  tcp_nopush on;\n"
                                   "  keepalive_requests 1000000;\n"
                                   "  keepalive_timeout 120s;\n"
                                   "  default_type application/octet-stream;\n"
                                   "  client_body_temp_path " + m_dir + "/body;\n"
                                   "  proxy_temp_path " + m_dir + "/proxy;\n"
                                   "  fastcgi_temp_path " + m_dir + "/fastcgi;\n"
                                   "  uwsgi_temp_path " + m_dir + "/uwsgi;\n"
                                   "  scgi_temp_path " + m_dir + "/scgi;\n"
                                   "  server {\n"
                                   "    listen 127.0.0.1:" + std::to_string(port) + " backlog=4096;\n"
                                   "    root " + m_dir + "/www;\n"
                                   "  }\n"
                                   "}\n";
        const std::string configPath = m_dir + "/nginx.conf";
        if (!WriteFile(configPath, config))
        {
            return false;
        }
        std::vector<std::string> arguments = {program, "-q", "-p", m_dir, "-c", configPath};
        // These pointers refer to the strings in arguments, which must not change until execv.
        // Both vectors are built before the fork, so the child has nothing to allocate.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // Started before any thread exists, so fork is safe; nginx ends with this
        // process even when it crashes, and keeps none of its output streams.
        const pid_t pid = fork();
        if (pid < 0)
        {
            return false;
        }
        if (pid == 0)
        {
            // Set in the child because the setting is not inherited through fork; it stays in
            // force across the execv.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execv(program.c_str(), argv.data());
            // Reached only when execv failed. _exit skips static destructors; a plain exit would
            // run g_nginx's in the child and delete the folder the parent is still using.
            _exit(127);
        }
        // 500 tries 10 ms apart give nginx about five seconds to come up.
        for (int wait = 0; wait < 500; ++wait)
        {
            int status = 0;
            // With WNOHANG the call returns 0 while the child still runs. Getting the pid back
            // means it has ended and is reaped, so there is nothing to kill on this path.
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                return false; // it ended: most likely the port was taken
            }
            if (Accepts(port))
            {
                m_pid = pid;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still not answering: it is killed and reaped here, as m_pid was never set and Stop would
        // not know of it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }

    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Global, so its destructor runs at exit whichever way main returns. The two URLs are filled in by
// main after Start and before any download.
Nginx g_nginx;
std::string g_bigUrl;
std::string g_tinyUrl;

// ---------------------------------------------------------------------------------
// Client CPU per iteration, per side (ours or libcurl, and the work), one entry per run.

std::map<std::string, std::vector<double>> g_cpuPerTransfer;

// User plus system time in seconds, so 2 s and 500,000 us make 2.5. RUSAGE_SELF covers all threads
// of the process, which is what brings work done on a download thread into our side's figure.
double ProcessCpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Measures from its construction to its destruction, so where it is declared decides what is
// counted. Declared first in a benchmark, it is destroyed last and includes the set-up and
// tear-down of the objects after it.
class CpuMeter
{
public:
    CpuMeter(benchmark::State& state, const char* key)
        : m_state(state), m_key(key), m_start(ProcessCpuSeconds(RUSAGE_SELF))
    {
    }
    ~CpuMeter()
    {
        // A failed or empty run records nothing, which keeps it out of the medians and avoids a
        // division by zero.
        if (m_state.iterations() == 0 || m_state.error_occurred())
        {
            return;
        }
        const double perIteration =
            (ProcessCpuSeconds(RUSAGE_SELF) - m_start) / static_cast<double>(m_state.iterations());
        // The counter is in milliseconds, while the map keeps seconds; MedianCpuMs converts them
        // later.
        m_state.counters["cpu_ms"] = perIteration * 1e3;
        g_cpuPerTransfer[m_key].push_back(perIteration);
    }

private:
    benchmark::State& m_state;
    const char* m_key;
    double m_start;
};

// ---------------------------------------------------------------------------------
// Ours.

// Counts bytes; several may be waited for together through one Completion.
class Completion
{
public:
    // Must be called before the first request it covers is issued, since an asynchronous Done may
    // come before the caller has queued the rest. It also clears the failures, so one object
    // serves iteration after iteration.
    void Expect(int count)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pending = count;
        m_failures = 0;
    }
    void Done(bool ok)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures += ok ? 0 : 1;
        // Notified with the lock held: the waiter cannot leave Wait, and so cannot destroy this
        // object, until the guard is released.
        if (--m_pending == 0)
        {
            m_cond.notify_all();
        }
    }
    // The number of failures.
    int Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate covers a last Done that came before the wait began, as well as spurious
        // wake-ups.
        m_cond.wait(guard, [this] { return m_pending <= 0; });
        return m_failures;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_pending = 0;
    int m_failures = 0;
};

// Receives one download at a time. Prepare sets up the request, OnData adds up the bytes and
// OnComplete judges the outcome, which is read through Ok or through the Completion's failure
// count.
class BenchCallback : public URL::DownloadCallback
{
public:
    BenchCallback() = default;
    // Call before every DownloadURL, as it zeroes the byte count. completion may be null for
    // synchronous use; the default range of {-1, -1} is the one used where the whole body is
    // expected.
    void Prepare(Completion* completion, u64 expected, bool synchronous, URL::ByteRange range = {-1, -1})
    {
        m_completion = completion;
        m_expected = expected;
        m_synchronous = synchronous;
        m_range = range;
        m_bytes = 0;
    }

    bool WantsContent() override { return true; }
    void OnStatusCode(int) override {}
    unsigned GetTimeoutMs() override { return 20000; }
    URL::ByteRange GetRange() override { return m_range; }
    bool IsSynchronous() override { return m_synchronous; }
    // Empty because nothing here waits through it: the synchronous benchmark reads Ok as soon as
    // DownloadURL returns, and the asynchronous ones wait on the Completion.
    void WaitForCompletion() override {}
    // Only counts, just as CurlWrite does, so both sides do the same work per block received.
    bool OnData(const void*, unsigned length) override
    {
        m_bytes += length;
        return true;
    }
    // A success status is not enough; the byte count must match too. A range request answered with
    // the whole file would fail here, with 209,715,200 bytes against 16,384 expected.
    void OnComplete(URL::DownloadStatus status) override
    {
        // The waiter may reuse or free this callback once Done ran: nothing after it.
        m_ok = status == URL::DOWNLOAD_SUCCESS && m_bytes == m_expected;
        if (m_completion != nullptr)
        {
            m_completion->Done(m_ok);
        }
    }
    [[nodiscard]] bool Ok() const { return m_ok; }

private:
    Completion* m_completion = nullptr;
    u64 m_expected = 0;
    u64 m_bytes = 0;
    bool m_synchronous = false;
    bool m_ok = false;
    URL::ByteRange m_range{-1, -1};
};

URL::ByteRange SmallRange(int i)
{
    // The stride is 7 x 16,384 = 114,688 bytes, so request 0 is 0-16383 and request 1 is
    // 114688-131071. The last of the 1,000 starts at 114,573,312, before the modulo ever wraps;
    // for larger i the modulo would keep the range inside the file. The end is inclusive, as in an
    // HTTP Range header, hence the -1.
    const i64 first = static_cast<i64>(i) * static_cast<i64>(kSmallBytes) * 7 % static_cast<i64>(kBigBytes - kSmallBytes);
    return {first, first + static_cast<i64>(kSmallBytes) - 1};
}

// manualTime: each iteration reports its own wall time, for comparisons whose other
// side is timed that way.
void OursBig(benchmark::State& state, bool manualTime)
{
    CpuMeter cpu(state, "ours-big");
    Completion completion;
    BenchCallback callback;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Has to precede DownloadURL, or an early Done would be lost when the count is set.
        completion.Expect(1);
        callback.Prepare(&completion, kBigBytes, false);
        // Wait is skipped when DownloadURL returns false, so a refused request ends the run
        // instead of being waited for.
        if (!URL::DownloadURL(g_bigUrl.c_str(), &callback) || completion.Wait() != 0)
        {
            state.SkipWithError("the download did not deliver the whole body");
            return;
        }
        if (manualTime)
        {
            // Seconds, as manual timing expects. It is taken after Wait, so it spans the whole
            // download, like curl's time_total.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}

void OursSmallSynchronous(benchmark::State& state)
{
    CpuMeter cpu(state, "ours-small-sync");
    BenchCallback callback;
    for (auto _ : state)
    {
        // One benchmark iteration is all 1,000 requests, which is why MedianCpuMs is later told to
        // divide by kSmallRequests.
        for (int i = 0; i < kSmallRequests; ++i)
        {
            callback.Prepare(nullptr, kSmallBytes, true, SmallRange(i));
            if (!URL::DownloadURL(g_bigUrl.c_str(), &callback) || !callback.Ok())
            {
                state.SkipWithError("a synchronous range request failed");
                return;
            }
        }
    }
}

void OursSmallAsynchronous(benchmark::State& state)
{
    CpuMeter cpu(state, "ours-small-async");
    Completion completion;
    // One callback per request, because all of them can be outstanding at once. The vector is
    // sized up front and never grows, so the addresses given to DownloadURL stay valid.
    std::vector<BenchCallback> callbacks(kSmallRequests);
    for (auto _ : state)
    {
        // The full 1,000 is set before queueing. Counting up request by request could let the
        // count reach zero while requests were still being added.
        completion.Expect(kSmallRequests);
        for (int i = 0; i < kSmallRequests; ++i)
        {
            callbacks[static_cast<size_t>(i)].Prepare(&completion, kSmallBytes, false, SmallRange(i));
            if (!URL::DownloadURL(g_bigUrl.c_str(), &callbacks[static_cast<size_t>(i)]))
            {
                state.SkipWithError("an asynchronous range request was refused");
                return;
            }
        }
        if (const int failures = completion.Wait(); failures != 0)
        {
            state.SkipWithError(("asynchronous range requests failed: " + std::to_string(failures)).c_str());
            return;
        }
    }
}

// ---------------------------------------------------------------------------------
// libcurl in this process, with the options DownloadURL sets.

struct CurlCounter
{
    u64 bytes = 0;
};

// libcurl treats any return other than the number of bytes offered as a write error and aborts the
// transfer, so the full size is always returned.
size_t CurlWrite(char*, size_t size, size_t count, void* user)
{
    static_cast<CurlCounter*>(user)->bytes += size * count;
    return size * count;
}

// Discards the header line, but must still return its full size or libcurl would fail the
// transfer.
size_t CurlHeader(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Returning 0 lets the transfer go on; a nonzero value would abort it.
int CurlProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return 0;
}

// Owns an easy handle and its header list. Keeping one handle across requests lets libcurl reuse
// its connection. It cannot be copied, as two owners would free the same handle and list.
class CurlHandle
{
public:
    explicit CurlHandle(CurlCounter* counter) : m_easy(curl_easy_init())
    {
        m_headers = curl_slist_append(m_headers, "User-Agent: Halvorne Web Client");
        // A header name with nothing after the colon tells libcurl not to send that header at all.
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, CurlHeader);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, CurlWrite);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, counter);
        // libcurl calls the progress callback only when NOPROGRESS is 0, so this goes together
        // with CURLOPT_XFERINFOFUNCTION.
        curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, CurlProgress);
        curl_easy_setopt(m_easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    ~CurlHandle()
    {
        // The handle goes first, because libcurl does not copy the list set with
        // CURLOPT_HTTPHEADER and it must live as long as the handle may use it.
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headers);
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    // Sets the request up for a multi handle; url and range must outlive it.
    CURL* Prepare(const std::string& url, const char* range)
    {
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        // A null range clears the one left by an earlier request, so a reused handle fetches the
        // whole body again.
        curl_easy_setopt(m_easy, CURLOPT_RANGE, range);
        return m_easy;
    }

    [[nodiscard]] bool Get(const std::string& url, const char* range = nullptr)
    {
        Prepare(url, range);
        long code = 0;
        // Blocks until the transfer ends. Any 2xx passes, which covers 200 for a whole body and
        // 206 for a range; callers check the byte count themselves, so a range answered in full is
        // still caught.
        return curl_easy_perform(m_easy) == CURLE_OK &&
               curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code / 100 == 2;
    }

private:
    CURL* m_easy;
    curl_slist* m_headers = nullptr;
};

void LibcurlBig(benchmark::State& state)
{
    CpuMeter cpu(state, "libcurl-big");
    CurlCounter counter;
    CurlHandle handle(&counter);
    for (auto _ : state)
    {
        // The counter outlives each request and is zeroed before the next; otherwise the second
        // iteration would see twice the size.
        counter.bytes = 0;
        if (!handle.Get(g_bigUrl) || counter.bytes != kBigBytes)
        {
            state.SkipWithError("libcurl did not deliver the whole body");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}

void LibcurlSmall(benchmark::State& state)
{
    CpuMeter cpu(state, "libcurl-small");
    CurlCounter counter;
    CurlHandle handle(&counter);
    char range[64];
    for (auto _ : state)
    {
        for (int i = 0; i < kSmallRequests; ++i)
        {
            const URL::ByteRange r = SmallRange(i);
            // Inclusive bounds without a "bytes=" prefix, the form CURLOPT_RANGE takes; request 0
            // gives "0-16383".
            std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(r.first),
                          static_cast<long long>(r.last));
            counter.bytes = 0;
            if (!handle.Get(g_bigUrl, range) || counter.bytes != kSmallBytes)
            {
                state.SkipWithError("a libcurl range request failed");
                return;
            }
        }
    }
}

// The queued case's reference: a multi handle kept at the per-host cap DownloadURL
// uses (8 transfers in flight); a finished handle takes the next request at once.
void LibcurlSmallQueued(benchmark::State& state)
{
    constexpr int kWindow = static_cast<int>(URL::kDefaultMaxConnectionsPerHost);
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kWindow));
    // Sized once and declared before the handles, which hold pointers to its elements; growing it
    // later would leave them dangling.
    std::vector<CurlCounter> counters(kWindow);
    std::vector<std::unique_ptr<CurlHandle>> handles;
    std::map<CURL*, size_t> slotOf;
    for (int i = 0; i < kWindow; ++i)
    {
        handles.push_back(std::make_unique<CurlHandle>(&counters[static_cast<size_t>(i)]));
    }
    std::vector<std::string> ranges(kSmallRequests);
    for (int i = 0; i < kSmallRequests; ++i)
    {
        const URL::ByteRange r = SmallRange(i);
        ranges[static_cast<size_t>(i)] =
            std::to_string(static_cast<long long>(r.first)) + "-" + std::to_string(static_cast<long long>(r.last));
    }
    CpuMeter cpu(state, "libcurl-small-queued"); // the handles' set-up is not counted
    for (auto _ : state)
    {
        int next = 0;
        int failures = 0;
        // Gives the next unserved range to one slot. The handle must not be in the multi handle at
        // this point, since its options are changed and it is added again.
        auto start = [&](size_t slot) {
            CURL* easy = handles[slot]->Prepare(g_bigUrl, ranges[static_cast<size_t>(next++)].c_str());
            counters[slot].bytes = 0;
            slotOf[easy] = slot;
            curl_multi_add_handle(multi, easy);
        };
        for (size_t slot = 0; slot < handles.size() && next < kSmallRequests; ++slot)
        {
            start(slot);
        }
        // Starts at 1 only to enter the loop; curl_multi_perform then overwrites it with the real
        // number in flight.
        int running = 1;
        while (running > 0)
        {
            curl_multi_perform(multi, &running);
            int queued = 0;
            // One perform can finish several transfers, so all waiting messages are taken before
            // polling again.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            {
                if (message->msg != CURLMSG_DONE)
                {
                    continue;
                }
                // Everything needed from the message is read before curl_multi_remove_handle,
                // after which libcurl no longer guarantees that it is valid.
                CURL* easy = message->easy_handle;
                long code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
                failures += message->data.result != CURLE_OK || code / 100 != 2 ? 1 : 0;
                curl_multi_remove_handle(multi, easy);
                const size_t slot = slotOf[easy];
                failures += counters[slot].bytes != kSmallBytes ? 1 : 0;
                if (next < kSmallRequests)
                {
                    start(slot);
                    // The perform above may have left running at 0 if the last active transfers
                    // had all finished. Without this the loop would end with the request just
                    // added never sent.
                    running = 1;
                }
            }
            if (running > 0)
            {
                // Sleeps until a socket is ready or libcurl has a timeout due, for 100 ms at most.
                // This keeps the loop from spinning and inflating the CPU figure.
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            }
        }
        if (failures != 0)
        {
            state.SkipWithError(("queued libcurl range requests failed: " + std::to_string(failures)).c_str());
            // Leaves the loop rather than the function, so the handles and the multi handle are
            // still freed below.
            break;
        }
    }
    // By now each easy handle has been removed from the multi handle, so they can be freed before
    // it. The meter is still running, so this tear-down is counted.
    handles.clear();
    curl_multi_cleanup(multi);
}

// ---------------------------------------------------------------------------------
// The curl program, timed by its own time_total.

void CurlProgram(benchmark::State& state)
{
    // -q works only as the first argument and makes curl ignore its configuration file. The body
    // goes to /dev/null, which leaves time_total as the only text on stdout. -f turns an HTTP
    // error into a nonzero exit status.
    std::vector<std::string> arguments = {"curl", "-q", "--noproxy", "*", "-s", "-S", "-f",
                                          "-o", "/dev/null", "-w", "%{time_total}", g_bigUrl};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto _ : state)
    {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the curl program; the copy that dup2 makes on
        // its stdout does not carry the flag and stays open.
        if (pipe2(out, O_CLOEXEC) != 0)
        {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end must be closed before reading, or read would never report the
        // end of the output.
        close(out[1]);
        std::string text;
        char buffer[64];
        for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        int status = 0;
        // After a failed spawn there is no valid pid, so waitpid is not reached. Otherwise the
        // child must have exited normally with status 0.
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("curl failed");
            return;
        }
        // time_total is printed in seconds, the unit SetIterationTime takes, so it goes in
        // unscaled.
        state.SetIterationTime(std::strtod(text.c_str(), nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}

// ---------------------------------------------------------------------------------
// Peak resident memory of one download: the high-water mark is reset first.

long PeakResidentKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    {
        // The line reads like "VmHWM:     5120 kB". strtol skips the blanks after the
        // six-character label and stops at the unit. Without such a line the result stays -1.
        if (std::strncmp(line, "VmHWM:", 6) == 0)
        {
            kib = std::strtol(line + 6, nullptr, 10);
        }
    }
    if (status != nullptr)
    {
        std::fclose(status);
    }
    return kib;
}

bool ResetPeak()
{
    // Writing 5 to clear_refs sets the kernel's high-water mark back to the current resident size.
    // Memory the process already holds therefore still counts in the next peak.
    return WriteFile("/proc/self/clear_refs", "5");
}

// Peak KiB while ours downloads url asynchronously; -1 when it cannot be told.
long OursPeakKiB(const std::string& url, u64 bytes)
{
    // Without the reset the mark could come from earlier work, so the measurement is given up
    // instead of returning a misleading number.
    if (!ResetPeak())
    {
        return -1;
    }
    Completion completion;
    BenchCallback callback;
    completion.Expect(1);
    callback.Prepare(&completion, bytes, false);
    if (!URL::DownloadURL(url.c_str(), &callback) || completion.Wait() != 0)
    {
        return -1;
    }
    return PeakResidentKiB();
}

long LibcurlPeakKiB(const std::string& url, u64 bytes)
{
    if (!ResetPeak())
    {
        return -1;
    }
    CurlCounter counter;
    CurlHandle handle(&counter);
    // The peak is reported only if the whole body arrived; a failed or short transfer gives -1.
    return handle.Get(url) && counter.bytes == bytes ? PeakResidentKiB() : -1;
}

// Median CPU milliseconds per transfer of one side over its runs.
double MedianCpuMs(const char* key, int transfersPerIteration)
{
    // Turns seconds per iteration into milliseconds per transfer: 0.05 s for an iteration of 1,000
    // requests gives 0.05 ms each.
    return Bench::Detail::Median(g_cpuPerTransfer[key]) * 1e3 / transfersPerIteration;
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    // Comes before the memory checks and the benchmarks, because they need the server and because
    // StartOn forks, which must happen before a download thread exists.
    if (!g_nginx.Start())
    {
        return 0; // skipped, with the reason printed
    }
    g_bigUrl = g_nginx.Url("big.bin");
    g_tinyUrl = g_nginx.Url("tiny.bin");
    // Done before the first easy handle is created, while main is still setting up.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Memory first, before the benchmarks leave anything behind; the download thread
    // starts with the tiny download, so it is in both numbers alike.
    const long oursTiny = OursPeakKiB(g_tinyUrl, kTinyBytes);
    const long oursBig = OursPeakKiB(g_bigUrl, kBigBytes);
    const long curlTiny = LibcurlPeakKiB(g_tinyUrl, kTinyBytes);
    const long curlBig = LibcurlPeakKiB(g_bigUrl, kBigBytes);

    // Real time is used because the downloads complete away from the benchmark's own thread, whose
    // CPU time would say little about them.
    auto big = [](benchmark::internal::Benchmark* b) {
        b->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    // Manual time on both sides: curl reports its time_total, and OursBig is registered with
    // manualTime set to match.
    auto program = [](benchmark::internal::Benchmark* b) {
        b->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    // A single iteration is enough, as it already holds 1,000 requests.
    auto small = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    constexpr int kRounds = 15;
    Bench::RegisterComparison("200MB async/libcurl", {"ours", [](benchmark::State& s) { OursBig(s, false); }},
                              {"libcurl", LibcurlBig}, kRounds, big);
    // This runs OursBig a second time under the same "ours-big" key, so that median draws on the
    // runs of both 200 MB comparisons.
    Bench::RegisterComparison("200MB async/curl", {"ours", [](benchmark::State& s) { OursBig(s, true); }},
                              {"curl", CurlProgram}, kRounds, program);
    Bench::RegisterComparison("1000x16KiB sync/libcurl", {"ours", OursSmallSynchronous}, {"libcurl", LibcurlSmall},
                              kRounds, small);
    Bench::RegisterComparison("1000x16KiB async/libcurl queued", {"ours", OursSmallAsynchronous},
                              {"libcurl", LibcurlSmallQueued}, kRounds, small);

    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Bench::PrintRatios();

    // The 200 MB case's wall time is the server's: the client's CPU per byte is what
    // tells the two clients apart.
    const double oursBigCpu = MedianCpuMs("ours-big", 1);
    const double curlBigCpu = MedianCpuMs("libcurl-big", 1);
    // Decimal megabytes, 209.7152 for this body, so 42 ms of CPU comes out as about 0.2 ms/MB.
    const double megabytes = static_cast<double>(kBigBytes) / 1e6;
    std::printf("\n200 MB headline, client CPU per byte (median of rounds): ours %.3f ms/MB, libcurl %.3f ms/MB: "
                "ratio %.3f (libcurl / ours; above 1: ours uses less)\n",
                oursBigCpu / megabytes, curlBigCpu / megabytes, oursBigCpu > 0 ? curlBigCpu / oursBigCpu : 0.0);
    std::printf("\nClient CPU per transfer (median of rounds):\n");
    std::printf("  200 MB: ours %.1f ms, libcurl %.1f ms\n", oursBigCpu, curlBigCpu);
    std::printf("  16 KiB: ours sync %.3f ms, ours async %.3f ms, libcurl %.3f ms, libcurl queued %.3f ms\n",
                MedianCpuMs("ours-small-sync", kSmallRequests), MedianCpuMs("ours-small-async", kSmallRequests),
                MedianCpuMs("libcurl-small", kSmallRequests), MedianCpuMs("libcurl-small-queued", kSmallRequests));
    std::printf("\nPeak resident memory of one asynchronous download:\n");
    // KiB divided by 1024. A measurement that failed is -1 and prints as -0.0.
    std::printf("  ours: 16 B %.1f MB, 200 MB %.1f MB; libcurl: 16 B %.1f MB, 200 MB %.1f MB\n", oursTiny / 1024.0,
                oursBig / 1024.0, curlTiny / 1024.0, curlBig / 1024.0);
    g_nginx.Stop();
    return 0;
}
