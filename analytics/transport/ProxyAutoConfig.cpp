/*
 * Finds the proxy answer for one URL by running a proxy auto-configuration script. The URL and
 * host are checked first, then libcurl fetches the script into memory, and a forked child
 * evaluates it with pacparser. The child sends back one marked message through a pipe: an answer
 * or an error text. The parent collects it with CollectChild and turns every failure into a false
 * return with a message in error. One deadline covers both stages, so time spent on the fetch is
 * no longer there for the script.
 */
#include "analytics/transport/ProxyAutoConfig.h"

#include "analytics/transport/BoundedChild.h"
#include "analytics/transport/HttpTransfer.h"

#include "core/net/UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pacparser.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qva::analytics
{
namespace
{
constexpr std::size_t kMaxScript = 1024 * 1024;
constexpr std::size_t kMaxAnswer = 64 * 1024;
// The URL and host are handed to the script engine as text; they are ours, but are
// checked all the same to be plain printable text of a sane length.
constexpr std::size_t kMaxUrl = 4096;
constexpr long kConnectMs = 10'000;

// The child's first byte says what follows.
constexpr char kAnswerMark = 'R';
constexpr char kErrorMark = 'E';

// The state KeepScript shares with FetchScript during one transfer. The script string is borrowed
// from the caller and must start empty for the size limit to hold.
struct Fetch
{
    std::string* script;
    bool tooLarge = false;
};

// libcurl's write callback. Returning fewer bytes than were offered makes the transfer fail, which
// is how an oversized script is stopped early. The stored size never passes kMaxScript, so the
// subtraction cannot wrap: with 1,048,000 bytes held, 576 are left and a piece of 1,000 is
// refused.
size_t KeepScript(char* data, size_t size, size_t count, void* user)
{
    Fetch& fetch = *static_cast<Fetch*>(user);
    const size_t bytes = size * count;
    if (bytes > kMaxScript - fetch.script->size())
    {
        fetch.tooLarge = true;
        return 0;
    }
    fetch.script->append(data, bytes);
    return bytes;
}

bool HasScheme(const std::string& url, const char* scheme)
{
    const std::size_t length = std::strlen(scheme);
    if (url.size() <= length + 3 || url.compare(length, 3, "://") != 0)
    {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
        if (c != scheme[i])
        {
            return false;
        }
    }
    return true;
}

// Accepts 1 to 4096 bytes without control characters, quotes or backslashes, which could end or
// alter a quoted string in script code. Blanks and bytes from 0x80 up pass.
bool IsPlainText(const std::string& text)
{
    return !text.empty() && text.size() <= kMaxUrl &&
           std::none_of(text.begin(), text.end(),
                        [](char c)
                        {
                            const auto u = static_cast<unsigned char>(c);
                            return u < 0x20 || u == 0x7F || c == '\'' || c == '"' || c == '\\';
                        });
}

bool FetchScript(const std::string& scriptUrl, std::chrono::steady_clock::time_point deadline,
                 std::string* script, std::string* error)
{
    if (!HasScheme(scriptUrl, "http") && !HasScheme(scriptUrl, "https") && !HasScheme(scriptUrl, "file"))
    {
        *error = "the auto-configuration URL is not an http, https or file URL";
        return false;
    }
    // The cast drops fractions, so 900 microseconds become 0 and count as no time left. The check
    // below matters to libcurl too: it takes a timeout of 0 as no limit at all.
    const long remaining = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    if (remaining <= 0)
    {
        *error = "no time was left to fetch the auto-configuration script";
        return false;
    }
    if (!Halvorne::URL::EnsureCurl())
    {
        *error = "the transfer library could not be started";
        return false;
    }
    CURL* handle = curl_easy_init();
    if (!handle)
    {
        *error = "the transfer library could not be started";
        return false;
    }
    Fetch fetch{script};
    curl_easy_setopt(handle, CURLOPT_URL, scriptUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A redirect may not lead to a file URL, so a remote server cannot point the transfer at a
    // local file.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // the script itself is always fetched directly
    curl_easy_setopt(handle, CURLOPT_USERAGENT, DefaultUserAgent().c_str());
    // An HTTP status of 400 or above fails the transfer, so an error page is not taken for a
    // script.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The connect limit never exceeds the time left: with 3,000 ms remaining it is 3,000, with
    // 25,000 it is 10,000.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(remaining, kConnectMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepScript);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    // Tested before the result, because the refused write also makes the transfer fail and its
    // general error would hide the real reason.
    if (fetch.tooLarge)
    {
        *error = "the auto-configuration script is larger than 1 MiB";
        return false;
    }
    if (result != CURLE_OK)
    {
        *error =
            std::string("the auto-configuration script could not be fetched: ") + curl_easy_strerror(result);
        if (status != 0)
        {
            *error += " (HTTP status " + std::to_string(status) + ")";
        }
        return false;
    }
    // The engine gets the script as a C string, which a zero byte would cut short without notice.
    if (script->find('\0') != std::string::npos)
    {
        *error = "the auto-configuration script holds a zero byte";
        return false;
    }
    return true;
}

// The child's side. It runs nothing but the engine and plain writes, and ends with
// _exit: none of this process's exit handlers, buffers or threads belong to it.
char g_engineError[1024];

// Gathers the engine's messages in g_engineError for Fail to send. Debug and warning lines are
// dropped; the rest is appended, each message cut at 511 characters and the whole at 1,023.
int KeepEngineError(const char* format, va_list arguments)
{
    char line[512];
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    if (std::strncmp(line, "DEBUG:", 6) == 0 || std::strncmp(line, "WARNING:", 8) == 0)
    {
        return written;
    }
    const std::size_t used = std::strlen(g_engineError);
    std::snprintf(g_engineError + used, sizeof g_engineError - used, "%s", line);
    return written;
}

// Continues after short writes and interrupted calls. Any other failure ends it silently, since
// the pipe is the only way to report anything.
void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            return;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Sends the error mark, the given text and whatever the engine printed. An engine line "bad" with
// its line feed arrives as ": bad " after the text, and RunScript removes the trailing blank.
[[noreturn]] void Fail(int fd, const char* what)
{
    const char mark = kErrorMark;
    WriteAll(fd, &mark, 1);
    WriteAll(fd, what, std::strlen(what));
    if (g_engineError[0] != '\0')
    {
        WriteAll(fd, ": ", 2);
        // The engine's lines end in line feeds; the message is one line.
        for (char* c = g_engineError; *c; ++c)
        {
            *c = *c == '\n' || *c == '\r' ? ' ' : *c;
        }
        WriteAll(fd, g_engineError, std::strlen(g_engineError));
    }
    _exit(1);
}

// This process's signal handlers (the crash handler's among them) are not the child's:
// a script that crashes the engine only ends the child.
void DefaultSignals()
{
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number)
    {
        sigaction(number, &standard, nullptr); // refused for SIGKILL and SIGSTOP, as it should be
    }
    // The signal mask is inherited through fork, so signals blocked in the forking thread would
    // stay blocked here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Does the child's whole work and never returns into RunScript, whose remaining code belongs to
// the parent. The error printer is set before the engine starts so that startup failures are kept
// as well.
[[noreturn]] void AnswerInChild(int fd, const char* script, const char* url, const char* host)
{
    DefaultSignals();
    g_engineError[0] = '\0';
    pacparser_set_error_printer(KeepEngineError);
    if (!pacparser_init())
    {
        Fail(fd, "the script engine could not be started");
    }
    if (!pacparser_parse_pac_string(script))
    {
        Fail(fd, "the auto-configuration script does not parse");
    }
    const char* answer = pacparser_find_proxy(url, host);
    if (!answer)
    {
        Fail(fd, "the auto-configuration script gave no answer");
    }
    const char mark = kAnswerMark;
    WriteAll(fd, &mark, 1);
    WriteAll(fd, answer, std::strlen(answer));
    _exit(0);
}

// Forks the child, collects its message and decodes the first byte. answer is written only on
// success.
bool RunScript(const std::string& script, const std::string& url, const std::string& host,
               std::chrono::steady_clock::time_point deadline, std::string* answer, std::string* error)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        *error = "no pipe for the script's answer";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        *error = "no process to run the auto-configuration script";
        return false;
    }
    if (pid == 0)
    {
        // The child leads a new process group, so a signal sent to that group does not reach this
        // process.
        setpgid(0, 0);
        close(pipeFds[0]);
        AnswerInChild(pipeFds[1], script.c_str(), url.c_str(), host.c_str());
    }
    setpgid(pid, pid); // both sides set it, so the group exists before either goes on
    // The parent must give up its write end: while it stays open, reading the pipe would never
    // meet end of file, even after the child has gone.
    close(pipeFds[1]);
    const ChildOutcome outcome = CollectChild(pid, pipeFds[0], deadline, kMaxAnswer);
    // Timeout and excess length are settled before the output is looked at, so a partial message
    // is not taken for an answer.
    if (outcome.timedOut)
    {
        *error = "the auto-configuration script did not answer in time";
        return false;
    }
    if (outcome.tooLong)
    {
        *error = "the auto-configuration script's answer is too long";
        return false;
    }
    // Comes before the exit status check: Fail exits with 1, and the general message further down
    // would replace the child's own words.
    if (!outcome.output.empty() && outcome.output.front() == kErrorMark)
    {
        *error = outcome.output.substr(1);
        // If only blanks are left, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
        // text is erased.
        error->erase(error->find_last_not_of(' ') + 1);
        return false;
    }
    // Both a good exit and the answer mark are required. "RDIRECT" yields "DIRECT"; a lone "R"
    // counts as success with an empty answer.
    if (!outcome.Succeeded() || outcome.output.empty() || outcome.output.front() != kAnswerMark)
    {
        *error = "the auto-configuration script ended without an answer";
        return false;
    }
    *answer = outcome.output.substr(1);
    return true;
}
} // namespace

bool RunProxyAutoConfiguration(const std::string& scriptUrl, const std::string& url, const std::string& host,
                               std::chrono::steady_clock::time_point deadline, std::string* answer,
                               std::string* error)
{
    if (!IsPlainText(url) || !IsPlainText(host))
    {
        *error = "the URL cannot be given to the auto-configuration script";
        return false;
    }
    std::string script;
    return FetchScript(scriptUrl, deadline, &script, error) &&
           RunScript(script, url, host, deadline, answer, error);
}
} // namespace qva::analytics
