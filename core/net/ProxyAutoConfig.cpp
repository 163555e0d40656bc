/*
 * Fetches a proxy script into memory and has a separate program evaluate it for one URL.
 * RunProxyAutoConfiguration checks the URL and host, then calls FetchScript and, if that
 * succeeded, RunScript. Both work towards the same fixed deadline, so time spent on the fetch
 * shortens the time left for the evaluation. Each failure returns false with a sentence in *error.
 * The state shared between calls is the program's path, which is guarded by a lock and worked out
 * on first use.
 */
#include "core/net/ProxyAutoConfig.h"

#include "core/net/AbortDeadline.h"
#include "core/net/BoundedChild.h"
#include "core/net/ProxyScriptProgram.h"
#include "core/net/UrlDownload.h"

#include "platform/Bundle.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace Halvorne::Proxy
{
namespace
{
// FetchScript's error text names this bound as 1 MiB, so the two must change together.
constexpr std::size_t kMaxScript = kMaxProxyScript;
constexpr std::size_t kMaxAnswer = 64 * 1024;
// The URL and host are handed to the script engine as text; they are ours, but are
// checked all the same to be plain printable text of a sane length.
constexpr std::size_t kMaxUrl = 4096;
constexpr long kConnectMs = 10'000;
// The program's agent text, as its analytics send it.
constexpr const char* kScriptUserAgent = "Bootstrapper/1.0.0.2810";

// Where the program is when nobody said: in the bundle's helper folder when the running
// program lies in a bundle (Contents/MacOS keeps the program as its only executable,
// which is how a renamed bundle's program is found), else beside the running program.
std::string DefaultProxyScriptProgram()
{
    std::string path;
    // An empty result means that the running program's own path could not be read;
    // ProxyScriptProgram then tries again on its next call.
    if (!Halvorne::Platform::ReadSelfExecutable(&path))
    {
        return {};
    }
    std::string bundle;
    if (Halvorne::Platform::EnclosingBundle(path, &bundle))
    {
        return bundle + "/" + kProxyScriptProgramFolder + "/" + kProxyScriptProgramName;
    }
    // For "/opt/app/run" the last slash is at 8, so the first 9 characters, "/opt/app/", are kept.
    // Without a slash, npos + 1 wraps to 0 and the bare program name is left.
    return path.substr(0, path.rfind('/') + 1) + kProxyScriptProgramName;
}

// Guards g_program, where an empty string means "not known yet".
std::mutex g_programLock;
std::string g_program;

// What KeepScript needs during a transfer. script belongs to the caller. tooLarge records why the
// callback stopped, since libcurl itself reports only a failed write.
struct Fetch
{
    std::string* script;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body. Returning a count other than the one given makes
// it abort the transfer.
size_t KeepScript(char* data, size_t size, size_t count, void* user)
{
    Fetch& fetch = *static_cast<Fetch*>(user);
    const size_t bytes = size * count;
    // Written as a subtraction so that the sum cannot overflow; the script never grows past
    // kMaxScript, so the difference is not negative. With 1,048,000 bytes held, a piece of 576
    // still fits and one of 577 is refused.
    if (bytes > kMaxScript - fetch.script->size())
    {
        fetch.tooLarge = true;
        return 0;
    }
    fetch.script->append(data, bytes);
    return bytes;
}

// scheme must be given in lower case; only the URL's letters are folded.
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

bool IsPlainText(const std::string& text)
{
    return !text.empty() && text.size() <= kMaxUrl &&
           std::none_of(text.begin(), text.end(),
                        [](char c)
                        {
                            // Where char is signed, a byte of 0x80 or above would be negative and
                            // count as a control character without this cast. Quotes and
                            // backslashes are refused because they would end or alter a quoted
                            // string in script text.
                            const auto u = static_cast<unsigned char>(c);
                            return u < 0x20 || u == 0x7F || c == '\'' || c == '"' || c == '\\';
                        });
}

// A file: URL's file is read only when it is a regular file: opening a FIFO (or a
// device) could block beyond every bound, and no deadline reaches an open.
bool IsRegularFileUrl(const std::string& scriptUrl)
{
    CURLU* parsed = curl_url();
    if (!parsed)
    {
        return false;
    }
    char* path = nullptr;
    struct stat info;
    // The && chain matters: path is set only once both curl calls have succeeded, and info only
    // after stat. Decoding turns "/tmp/a%20b" into "/tmp/a b", the name the file has on disk. stat
    // follows links, so a link to a regular file is accepted.
    const bool regular = curl_url_set(parsed, CURLUPART_URL, scriptUrl.c_str(), 0) == CURLUE_OK &&
                         curl_url_get(parsed, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK &&
                         stat(path, &info) == 0 && S_ISREG(info.st_mode);
    curl_free(path);
    curl_url_cleanup(parsed);
    return regular;
}

// *script must be empty on entry, as KeepScript appends to it. After a failure it may hold part of
// a body and must not be used.
bool FetchScript(const std::string& scriptUrl, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<long long>* abortAfter, std::string* script, std::string* error)
{
    if (!HasScheme(scriptUrl, "http") && !HasScheme(scriptUrl, "https") && !HasScheme(scriptUrl, "file"))
    {
        *error = "the auto-configuration URL is not an http, https or file URL";
        return false;
    }
    const long remaining = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    // Less than a whole millisecond counts as none. The value must be positive for another reason
    // too: libcurl takes a timeout of 0 as no timeout at all.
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
    if (HasScheme(scriptUrl, "file") && !IsRegularFileUrl(scriptUrl))
    {
        *error = "the auto-configuration script is not a regular file";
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
    // A redirect may not lead to a file, because the regular-file test above looked only at the
    // first URL.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // the script itself is always fetched directly
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kScriptUserAgent);
    // Turns an HTTP status of 400 or more into a failed transfer; otherwise the server's error
    // page would be taken for the script.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would not do in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // With 3,000 ms left the connection gets 3,000 ms; with 60,000 ms left it gets 10,000 ms. The
    // whole transfer may use all that remains.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(remaining, kConnectMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepScript);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
    WatchAbortDeadline(handle, abortAfter);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    // Has to be read before the handle is cleaned up. It stays 0 when no HTTP response came, and
    // the error text then leaves the status out.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    // Tested before result, since an oversized script also ends as a transfer error and would
    // otherwise get the vaguer message.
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
    if (script->find('\0') != std::string::npos)
    {
        *error = "the auto-configuration script holds a zero byte";
        return false;
    }
    return true;
}

// Writes the script to a memory file, runs the program on it, and sorts the outcome into an answer
// or a reason. *answer is set only on success.
bool RunScript(const std::string& script, const std::string& url, const std::string& host,
               std::chrono::steady_clock::time_point deadline, const std::atomic<long long>* abortAfter,
               std::string* answer, std::string* error)
{
    // The script reaches the program as its standard input, from memory.
    const int input = memfd_create("proxy-script", MFD_CLOEXEC);
    if (input < 0)
    {
        *error = "no room to hand the auto-configuration script over";
        return false;
    }
    std::size_t written = 0;
    // write may take only part of the script, so the loop goes on from the count already written.
    while (written < script.size())
    {
        const ssize_t wrote = write(input, script.data() + written, script.size() - written);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            close(input);
            *error = "no room to hand the auto-configuration script over";
            return false;
        }
        written += static_cast<std::size_t>(wrote);
    }
    const std::string program = ProxyScriptProgram();
    std::optional<ChildOutcome> outcome;
    // After the writing, the file offset stands at the end, and the program would read an empty
    // script from there. If the rewind fails, outcome stays empty and the failure is reported as a
    // program that could not be started.
    if (lseek(input, 0, SEEK_SET) == 0)
    {
        outcome = RunProgram(program, {program, url, host, std::to_string(getpid())}, deadline, kMaxAnswer, input,
                             abortAfter);
    }
    // The program has ended or failed to start by now, so this one close serves every outcome
    // below.
    close(input);
    if (!outcome)
    {
        *error = "the program that runs auto-configuration scripts could not be started: " + program;
        return false;
    }
    if (outcome->timedOut)
    {
        *error = "the auto-configuration script did not answer in time";
        return false;
    }
    if (outcome->tooLong)
    {
        *error = "the auto-configuration script's answer is too long";
        return false;
    }
    // Looked at before the exit status, so that a program which explains itself and then exits
    // with a failure still has its reason passed on.
    if (!outcome->output.empty() && outcome->output.front() == kProxyScriptError)
    {
        *error = outcome->output.substr(1);
        // Cuts trailing spaces: "Ebad script  " becomes "bad script". If only spaces follow the
        // mark, npos + 1 wraps to 0 and the text becomes empty.
        error->erase(error->find_last_not_of(' ') + 1);
        return false;
    }
    // An answer counts only from a program that ended well. "RDIRECT" gives "DIRECT", and a lone
    // "R" gives an empty answer and true.
    if (!outcome->Succeeded() || outcome->output.empty() || outcome->output.front() != kProxyScriptAnswer)
    {
        *error = "the auto-configuration script ended without an answer";
        return false;
    }
    *answer = outcome->output.substr(1);
    return true;
}
} // namespace

void SetProxyScriptProgram(const std::string& path)
{
    // An empty path brings back the default, which the next ProxyScriptProgram call works out
    // afresh.
    std::lock_guard<std::mutex> guard(g_programLock);
    g_program = path;
}

std::string ProxyScriptProgram()
{
    std::lock_guard<std::mutex> guard(g_programLock);
    if (g_program.empty())
    {
        g_program = DefaultProxyScriptProgram();
    }
    // Returned as a copy made under the lock, so a later SetProxyScriptProgram cannot change it
    // under the caller.
    return g_program;
}

bool RunProxyAutoConfiguration(const std::string& scriptUrl, const std::string& url, const std::string& host,
                               std::chrono::steady_clock::time_point deadline, std::string* answer,
                               std::string* error, const std::atomic<long long>* abortAfter)
{
    // Tested first, so that a URL or host the program cannot be given costs no fetch.
    if (!IsPlainText(url) || !IsPlainText(host))
    {
        *error = "the URL cannot be given to the auto-configuration script";
        return false;
    }
    std::string script;
    return FetchScript(scriptUrl, deadline, abortAfter, &script, error) &&
           RunScript(script, url, host, deadline, abortAfter, answer, error);
}
} // namespace Halvorne::Proxy
