// Reading a streamed archive over a link with a rate and a round-trip time, against
// downloading it whole over the same link. The link is shared/linkemu between two
// network namespaces this program makes (it needs root and /dev/net/tun, else it says
// so and skips): the program itself moves into namespace A (the client), nginx serves
// in namespace B at 10.9.0.2, and linkemu forwards every packet between them at
// 100 Mbit/s with the round-trip time of the case, so TCP's handshake, slow start and
// windows happen on both ends. The archive: 2,000 x 16 KiB files (32 MiB) in parts
// of 16 KiB MD5 blocks. Per round trip time, interleaved round by round, each
// measurement in a fresh child process (no connection or cache left from the last):
//   - whole read: ours streams the archive into an empty folder and loads every file
//     (what the extraction does); the reference downloads the archive whole with
//     libcurl into a file and then opens and loads it the same way;
//   - part read: ours streams every 20th file; the reference is the link's own time
//     for the bytes the whole MD5 blocks of the open and of those files need (one
//     download of that many bytes);
//   - the first file: from the start of the streamed whole read until the first
//     file's bytes are read, in round trips;
// and the requests of the streamed whole read over how many connections (from the
// server's log). Arguments: --rtt=0,20,80,200 (ms), --rounds=3, --whole-only (no part
// read), --trace (the first round's streamed requests, timed from the server's log);
// the benchmark library's flags are ignored. The linkemu program: $HALVORNE_LINKEMU,
// else "linkemu" beside the bench folder (scripts/bench builds it there).
#include "streaming/api/Streaming.h"
#include "streaming/partial/PartialFile.h"

#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "bench/RandomArchive.h"

#include "tests/support/TempDir.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;

namespace
{
constexpr u32 kFileBytes = 16 << 10;
constexpr int kFiles = 2000;
constexpr int kPartEvery = 20;
constexpr u64 kBlockBytes = 16384;
constexpr int kSplitBytes = 4 << 20;
constexpr int kRateMbit = 100;
constexpr int kQueueBytes = 1 << 20;
constexpr int kPort = 8080;
const char* const kClientAddress = "10.9.0.1";
const char* const kServerAddress = "10.9.0.2";
bool g_wholeOnly = false; // --whole-only: no part-read
bool g_trace = false;     // --trace: the first round's streamed requests, timed

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The world of one run: namespace B's holder, nginx in it, and the served folder.
struct Setup
{
    pid_t holder = -1; // sleeps in namespace B
    pid_t nginx = -1;
    TestSupport::TempDir serverDir;
    TestSupport::TempDir content; // the archive as built
    std::string manifestUrl;
    std::string plainUrl;
    std::string logPath;
    std::vector<int> partFiles;
    u64 partLimitBytes = 0; // whole blocks of the part-read's files, without the open's
};

std::string Root(const Setup& setup)
{
    return setup.serverDir / "www";
}

std::string ServerUrl(const std::string& path)
{
    return std::string("http://") + kServerAddress + ":" + std::to_string(kPort) + "/" + path;
}

// The whole MD5 blocks of the archive file that the part-read's files are stored in.
u64 PartBlockBytes(const std::string& path, const std::vector<int>& files)
{
    ArchiveHandle archive = 0;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
    {
        return 0;
    }
    std::set<u64> blocks;
    for (int index : files)
    {
        HSFILERecord* file = nullptr;
        if (SFileOpenFile(archive, Bench::ArchiveFileName(index).c_str(), 0, &file) == 0 || file == nullptr)
        {
            continue;
        }
        const u64 offset = SFileGetFileOffset(file);
        const u64 stored = SFileGetFileCompressedSize(file);
        const u64 span = stored + SFileGetChunkOverhead(archive, stored);
        for (u64 b = offset / kBlockBytes; span > 0 && b <= (offset + span - 1) / kBlockBytes; ++b)
        {
            blocks.insert(b);
        }
        (void)SFileCloseFile(file);
    }
    (void)SFileCloseArchive(archive);
    return blocks.size() * kBlockBytes;
}

bool Prepare(Setup& setup)
{
    const std::string archive = setup.content / "Agent.vnq";
    if (!Bench::WriteRandomArchive(archive, kFiles, kFileBytes))
    {
        std::fprintf(stderr, "the archive could not be written\n");
        return false;
    }
    ::chmod(setup.serverDir.Path().c_str(), 0755);
    ::mkdir(Root(setup).c_str(), 0755);
    ManifestWriter::Options options;
    options.layout = {static_cast<int>(kBlockBytes), kSplitBytes};
    options.servers = {{"nginx", ServerUrl("")}};
    options.serverPath = "v1/";
    std::string manifest;
    std::string error;
    if (!ManifestWriter::WriteFolder(setup.content.Path(), Root(setup), options, manifest, error))
    {
        std::fprintf(stderr, "the manifest writer failed: %s\n", error.c_str());
        return false;
    }
    std::error_code copyError;
    std::filesystem::copy_file(archive, Root(setup) + "/v1/plain.vnq", copyError);
    if (copyError)
    {
        std::fprintf(stderr, "the plain archive could not be served: %s\n", copyError.message().c_str());
        return false;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root(setup)))
    {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    setup.manifestUrl = ServerUrl(manifest);
    setup.plainUrl = ServerUrl("v1/plain.vnq");
    for (int i = 0; i < kFiles; i += kPartEvery)
    {
        setup.partFiles.push_back(i);
    }
    setup.partLimitBytes = PartBlockBytes(archive, setup.partFiles);
    return setup.partLimitBytes > 0;
}

// A child that dies with this process, in namespace B when net is given.
pid_t Spawn(const std::vector<std::string>& args, int netNamespace, int outFd)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
    {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (netNamespace >= 0 && ::setns(netNamespace, CLONE_NEWNET) != 0)
        {
            ::_exit(126);
        }
        if (outFd >= 0)
        {
            ::dup2(outFd, STDOUT_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int OpenNamespace(pid_t holder)
{
    return ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
}

bool StartNamespaces(Setup& setup)
{
    if (::unshare(CLONE_NEWNET) != 0 || !Run("ip link set lo up"))
    {
        std::perror("the client namespace");
        return false;
    }
    int ready[2];
    if (::pipe(ready) != 0)
    {
        return false;
    }
    setup.holder = ::fork();
    if (setup.holder == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char byte = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
        {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool made = setup.holder > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    return made && Run("nsenter -t " + std::to_string(setup.holder) + " -n ip link set lo up");
}

bool StartNginx(Setup& setup)
{
    const std::string dir = setup.serverDir.Path();
    setup.logPath = dir + "/access.log";
    std::ofstream config(dir + "/nginx.conf", std::ios::trunc);
    config << "user root;\ndaemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
           << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n"
           << "  log_format lines '$connection $connection_requests $status $body_bytes_sent \"$request\" "
              "$msec $request_time \"$http_range\"';\n"
           << "  access_log " << setup.logPath << " lines;\n  default_type application/octet-stream;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    {
        config << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    }
    config << "  server { listen " << kPort << "; root " << Root(setup) << "; }\n}\n";
    config.close();
    const int net = OpenNamespace(setup.holder);
    setup.nginx = Spawn({"/usr/sbin/nginx", "-q", "-p", dir, "-c", dir + "/nginx.conf"}, net, -1);
    ::close(net);
    return setup.nginx > 0;
}

// linkemu with the round-trip time, its devices addressed; its pid, or -1.
pid_t StartLink(const Setup& setup, const std::string& linkemu, int rttMs)
{
    int out[2];
    if (::pipe(out) != 0)
    {
        return -1;
    }
    char delay[32];
    std::snprintf(delay, sizeof delay, "%g", rttMs / 2.0);
    const pid_t pid = Spawn({linkemu, std::to_string(setup.holder), std::to_string(kRateMbit), delay,
                             std::to_string(kQueueBytes)},
                            -1, out[1]);
    ::close(out[1]);
    char line[64] = {};
    std::FILE* output = ::fdopen(out[0], "r");
    const bool ready = output != nullptr && std::fgets(line, sizeof line, output) != nullptr &&
                       std::strncmp(line, "ready", 5) == 0;
    if (output != nullptr)
    {
        std::fclose(output); // linkemu prints again only when it ends
    }
    const std::string b = "nsenter -t " + std::to_string(setup.holder) + " -n ";
    // The devices' own queues (500 packets) would drop a burst before linkemu takes it,
    // unseen by its queue: packets are lost only where the link loses them.
    const std::string device = " mtu 1500 txqueuelen 10000 up";
    if (!ready ||
        !Run(std::string("ip addr add ") + kClientAddress + "/24 dev tunA && ip link set tunA" + device) ||
        !Run(b + "sh -c 'ip addr add " + kServerAddress + "/24 dev tunB && ip link set tunB" + device + "'"))
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Until nginx answers across the link.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
        {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The measurements, each run in a child of its own.
struct Result
{
    double seconds = -1;
    double firstFileSeconds = -1;
};

bool LoadFiles(const std::string& path, const std::vector<int>& files, double start, double* firstFile)
{
    ArchiveHandle archive = 0;
    bool ok = SFileOpenArchive(path.c_str(), 0, 0, &archive);
    for (size_t k = 0; ok && k < files.size(); ++k)
    {
        void* buffer = nullptr;
        u32 size = 0;
        ok = SFileLoadFile(archive, Bench::ArchiveFileName(files[k]).c_str(), &buffer, &size, 0, 0) &&
             size == kFileBytes;
        (void)SFileFreeBuffer(buffer);
        if (k == 0 && firstFile != nullptr)
        {
            *firstFile = Now() - start;
        }
    }
    return (archive == 0 || SFileCloseArchive(archive)) && ok;
}

Result Streamed(const Setup& setup, const std::vector<int>& files, const std::string& folder)
{
    Result result;
    Storage::SetPartialOpenQuickRetries(true);
    const double start = Now();
    if (!Streaming::InitializeStreaming(setup.manifestUrl.c_str(), folder.c_str(), nullptr, nullptr))
    {
        return result;
    }
    const bool ok = LoadFiles(folder + "/Agent.vnq", files, start, &result.firstFileSeconds);
    Streaming::ShutdownStreaming();
    result.seconds = ok ? Now() - start : -1;
    return result;
}

size_t WriteToStream(char* data, size_t size, size_t count, void* stream)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(stream)) * size;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// libcurl fetches url (a range of it when range is given) into path, or nowhere.
bool Download(const std::string& url, const std::string& path, const std::string& range)
{
    CURL* curl = curl_easy_init();
    std::FILE* out = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, out != nullptr ? WriteToStream : Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    if (!range.empty())
    {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    long code = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
                    (code == 200 || code == 206);
    curl_easy_cleanup(curl);
    return (out == nullptr || std::fclose(out) == 0) && ok;
}

Result DownloadThenRead(const Setup& setup, const std::string& folder)
{
    Result result;
    std::vector<int> all(kFiles);
    for (int i = 0; i < kFiles; ++i)
    {
        all[i] = i;
    }
    const double start = Now();
    const std::string path = folder + "/Agent.vnq";
    if (Download(setup.plainUrl, path, "") && LoadFiles(path, all, start, nullptr))
    {
        result.seconds = Now() - start;
    }
    return result;
}

Result DownloadBytes(const Setup& setup, u64 bytes)
{
    Result result;
    const double start = Now();
    if (Download(setup.plainUrl, "", "0-" + std::to_string(bytes - 1)))
    {
        result.seconds = Now() - start;
    }
    return result;
}

// Runs body in a fresh child process (its own connections and libcurl state).
template <typename Body>
Result InChild(Body body)
{
    int out[2];
    if (::pipe(out) != 0)
    {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(out[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const Result result = body();
        (void)!::write(out[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(out[1]);
    Result result;
    if (pid < 0 || ::read(out[0], &result, sizeof result) != sizeof result)
    {
        result = {};
    }
    ::close(out[0]);
    if (pid > 0)
    {
        ::waitpid(pid, nullptr, 0);
    }
    return result;
}

std::vector<std::string> LogLines(const Setup& setup)
{
    std::vector<std::string> lines;
    std::ifstream log(setup.logPath);
    for (std::string line; std::getline(log, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// The body bytes nginx sent for the archive's parts in lines [from, end), and the
// requests and connections among them.
struct Served
{
    u64 bytes = 0;
    int requests = 0;
    int connections = 0;
};

Served ServedSince(const Setup& setup, size_t from)
{
    Served served;
    std::set<std::string> connections;
    const std::vector<std::string> lines = LogLines(setup);
    for (size_t i = from; i < lines.size(); ++i)
    {
        std::istringstream fields(lines[i]);
        std::string connection;
        std::string perConnection;
        std::string status;
        u64 bytes = 0;
        fields >> connection >> perConnection >> status >> bytes;
        if (lines[i].find("/Agent.vnq.") == std::string::npos)
        {
            continue;
        }
        served.bytes += bytes;
        ++served.requests;
        connections.insert(connection);
    }
    served.connections = static_cast<int>(connections.size());
    return served;
}

// The requests of lines [from, end) with their start and end in ms after the first one
// started, in the order they started (nginx logs a request when it ends, with how long
// it took; a short reply "ends" once the server's socket took it, not when it arrived).
void PrintTrace(const Setup& setup, size_t from)
{
    struct Timed
    {
        double start;
        double end;
        std::string line;
    };
    std::vector<Timed> timed;
    const std::vector<std::string> lines = LogLines(setup);
    for (size_t i = from; i < lines.size(); ++i)
    {
        const size_t quote = lines[i].find("\" ");
        double end = 0;
        double duration = 0;
        if (quote != std::string::npos &&
            std::sscanf(lines[i].c_str() + quote + 2, "%lf %lf", &end, &duration) == 2)
        {
            timed.push_back({end - duration, end, lines[i]});
        }
    }
    std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.start < b.start; });
    for (const Timed& request : timed)
    {
        const double first = timed.front().start;
        std::printf("    %8.1f %8.1f  %s\n", (request.start - first) * 1000, (request.end - first) * 1000,
                    request.line.c_str());
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool RunCase(Setup& setup, const std::string& linkemu, int rttMs, int rounds)
{
    const pid_t link = StartLink(setup, linkemu, rttMs);
    if (link < 0)
    {
        std::fprintf(stderr, "the link for RTT %d ms did not come up\n", rttMs);
        return false;
    }
    std::vector<int> all(kFiles);
    for (int i = 0; i < kFiles; ++i)
    {
        all[i] = i;
    }
    // The open's own blocks: what a streamed open of the archive alone brings.
    u64 openBytes = 0;
    {
        TestSupport::TempDir folder;
        const size_t from = LogLines(setup).size();
        (void)InChild([&] { return Streamed(setup, {}, folder.Path()); });
        openBytes = ServedSince(setup, from).bytes;
    }
    const u64 limitBytes = openBytes + setup.partLimitBytes;
    std::vector<double> streamed, downloaded, part, limit, first, ratios, partRatios;
    Served whole;
    for (int round = 0; round < rounds; ++round)
    {
        TestSupport::TempDir a;
        TestSupport::TempDir b;
        TestSupport::TempDir c;
        const size_t from = LogLines(setup).size();
        const Result s = InChild([&] { return Streamed(setup, all, a.Path()); });
        whole = ServedSince(setup, from);
        if (g_trace && round == 0)
        {
            PrintTrace(setup, from);
        }
        const Result d = InChild([&] { return DownloadThenRead(setup, b.Path()); });
        const size_t partFrom = LogLines(setup).size();
        const Result p =
            g_wholeOnly ? Result{1, 0} : InChild([&] { return Streamed(setup, setup.partFiles, c.Path()); });
        const Served partServed = ServedSince(setup, partFrom);
        const Result l =
            g_wholeOnly ? Result{1, 0} : InChild([&] { return DownloadBytes(setup, limitBytes); });
        if (s.seconds < 0 || d.seconds < 0 || p.seconds < 0 || l.seconds < 0)
        {
            std::fprintf(stderr, "a read failed at RTT %d ms\n", rttMs);
            ::kill(link, SIGTERM);
            ::waitpid(link, nullptr, 0);
            return false;
        }
        std::printf(
            "  RTT %3d ms round %d: whole streamed %.2f s, download+read %.2f s (%.3f); part streamed "
            "%.3f s (%d requests, %llu bytes), limit %.3f s (%.2fx); first file %.3f s; %d requests over %d "
            "connections\n",
            rttMs, round + 1, s.seconds, d.seconds, d.seconds / s.seconds, p.seconds, partServed.requests,
            static_cast<unsigned long long>(partServed.bytes), l.seconds, p.seconds / l.seconds,
            s.firstFileSeconds, whole.requests, whole.connections);
        std::fflush(stdout);
        streamed.push_back(s.seconds);
        downloaded.push_back(d.seconds);
        part.push_back(p.seconds);
        limit.push_back(l.seconds);
        first.push_back(s.firstFileSeconds);
        ratios.push_back(d.seconds / s.seconds);
        partRatios.push_back(p.seconds / l.seconds);
    }
    ::kill(link, SIGTERM);
    ::waitpid(link, nullptr, 0);
    char trips[48];
    if (rttMs > 0)
    {
        std::snprintf(trips, sizeof trips, "%.1f round trips", Median(first) / (rttMs / 1000.0));
    }
    else
    {
        std::snprintf(trips, sizeof trips, "%.3f s", Median(first));
    }
    std::printf(
        "RTT %3d ms: whole read streamed %.2f s, download whole then read %.2f s, download/streamed %.3f "
        "(rounds %.3f-%.3f); part-read streamed %.3f s, block-granular limit (%llu bytes) %.3f s, "
        "streamed/limit %.2f; first file's bytes after %s; whole read: %d requests over %d connections\n",
        rttMs, Median(streamed), Median(downloaded), Median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        Median(part), static_cast<unsigned long long>(limitBytes), Median(limit), Median(partRatios), trips,
        whole.requests, whole.connections);
    std::fflush(stdout);
    return true;
}

std::string FindLinkemu(const char* argv0)
{
    if (const char* given = std::getenv("HALVORNE_LINKEMU"))
    {
        return given;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    (void)argv0;
    return error ? std::string() : (self.parent_path().parent_path() / "linkemu").string();
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> rtts = {0, 20, 80, 200};
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--rtt=", 0) == 0)
        {
            rtts.clear();
            std::stringstream list(arg.substr(6));
            for (std::string item; std::getline(list, item, ',');)
            {
                rtts.push_back(std::atoi(item.c_str()));
            }
        }
        else if (arg == "--trace")
        {
            g_trace = true;
        }
        else if (arg == "--whole-only")
        {
            g_wholeOnly = true;
        }
        else if (arg.rfind("--rounds=", 0) == 0)
        {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
        }
    }
    const std::string linkemu = FindLinkemu(argv[0]);
    const char* missing = ::geteuid() != 0                             ? "it needs root (network namespaces)"
                          : ::access("/dev/net/tun", R_OK | W_OK) != 0 ? "it needs /dev/net/tun"
                          : ::access("/usr/sbin/nginx", X_OK) != 0
                              ? "nginx is not installed (Debian's nginx-light)"
                          : linkemu.empty() || ::access(linkemu.c_str(), X_OK) != 0
                              ? "linkemu is not built (scripts/bench builds it beside the bench folder)"
                              : nullptr;
    if (missing != nullptr)
    {
        std::printf("The link benchmark is skipped: %s\n", missing);
        return 0;
    }
    Setup setup;
    if (!Prepare(setup) || !StartNamespaces(setup) || !StartNginx(setup))
    {
        std::fprintf(stderr, "the link benchmark could not set up its namespaces and server\n");
        return 1;
    }
    std::printf(
        "Streamed archive over a %d Mbit/s link: %d x %u KiB files, %llu-byte MD5 blocks; part-read: every "
        "%dth file, its files' whole blocks %llu bytes\n",
        kRateMbit, kFiles, kFileBytes >> 10, static_cast<unsigned long long>(kBlockBytes), kPartEvery,
        static_cast<unsigned long long>(setup.partLimitBytes));
    bool ok = true;
    for (int rtt : rtts)
    {
        ok = RunCase(setup, linkemu, rtt, rounds) && ok;
    }
    ::kill(setup.nginx, SIGQUIT);
    ::waitpid(setup.nginx, nullptr, 0);
    ::kill(setup.holder, SIGKILL);
    ::waitpid(setup.holder, nullptr, 0);
    return ok ? 0 : 1;
}
