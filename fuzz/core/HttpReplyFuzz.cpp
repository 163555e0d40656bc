// Synchronous downloads against a loopback server of ours that answers every request
// with bytes from the input. The first byte picks the form: a well-formed 2xx reply
// built from the input (status, extra headers, a body with its Content-Length) must be
// delivered exactly, the status, length and body reported once each; any other bytes
// as the raw reply must end in one completion, reported last, with no body unless the
// reply was taken as 2xx. "Location" is neutralised in the input, so that no redirect
// leaves the loopback.
#include "core/net/UrlDownload.h"
#include "fuzz/FuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace Halvorne;

namespace
{
std::mutex g_replyLock;
std::string g_reply;
std::string g_url;

class Recorder : public URL::DownloadCallback
{
public:
    bool WantsContent() override { return true; }
    void OnLastModified(const char*) override { Expect(started); }
    void OnContentLength(i64 length) override
    {
        Expect(started);
        contentLength = length;
        ++contentLengths;
    }
    void OnResponseStarted() override
    {
        Expect(!started && statusCodes == 1);
        started = true;
    }
    void OnStatusCode(int code) override
    {
        Expect(statusCodes == 0);
        // A reply that is not HTTP reports -1; an HTTP status is three digits, 100-999.
        Expect(code == -1 || (code >= 100 && code <= 999));
        ++statusCodes;
        status = code;
    }
    unsigned GetTimeoutMs() override { return 5000; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { FUZZ_CHECK(completes == 1); }
    bool OnData(const void* data, unsigned length) override
    {
        Expect(started);
        body.append(static_cast<const char*>(data), length);
        return true;
    }
    void OnComplete(URL::DownloadStatus status) override
    {
        Expect(completes == 0);
        ++completes;
        result = status;
    }

    // Every slot is called in order, nothing after the completion.
    void Expect(bool condition)
    {
        FUZZ_CHECK(condition && completes == 0);
    }

    bool started = false;
    int statusCodes = 0;
    int status = 0;
    int contentLengths = 0;
    i64 contentLength = -2;
    int completes = 0;
    URL::DownloadStatus result = URL::DOWNLOAD_FAILED;
    std::string body;
};

// Reads a request up to its blank line, then answers with the reply of the moment.
void Serve(int listenFd)
{
    for (;;)
    {
        const int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0)
        {
            continue;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(g_replyLock);
            reply = g_reply;
        }
        for (std::size_t sent = 0; sent < reply.size();)
        {
            const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        // Let the client read to the end before the socket goes.
        while (read(fd, buffer, sizeof buffer) > 0)
        {
        }
        close(fd);
    }
}

void Neutralise(std::string& text)
{
    static const char kWord[] = "location";
    for (std::size_t at = 0; at + 8 <= text.size(); ++at)
    {
        bool same = true;
        for (std::size_t i = 0; i < 8 && same; ++i)
        {
            same = (text[at + i] | 0x20) == kWord[i];
        }
        if (same)
        {
            text[at] = 'x';
        }
    }
}

// A header name of letters and digits, a value of printable ASCII.
std::string Printable(std::string text, bool name)
{
    for (char& c : text)
    {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (name ? !alnum : (c < 0x20 || c > 0x7E))
        {
            c = name ? 'a' : '.';
        }
    }
    return text;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    FUZZ_CHECK(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    g_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fuzz";
    std::thread(Serve, fd).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const bool wellFormed = (input.Byte() & 1) == 0;
    std::string reply;
    int code = 0;
    std::string body;
    if (wellFormed)
    {
        code = 200 + static_cast<int>(input.Below(100));
        // 204 and 205 carry no body, and 206 wants a range: keep to the plain ones.
        code = code >= 204 && code <= 206 ? 200 : code;
        std::string name = Printable(input.Field(), true);
        std::string value = Printable(input.Field(), false);
        body = input.Rest();
        Neutralise(name);
        Neutralise(value);
        reply = "HTTP/1.1 " + std::to_string(code) + " OK\r\n";
        if (!name.empty() && name.size() < 40)
        {
            reply += "X-" + name + ": " + value + "\r\n";
        }
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    else
    {
        reply = input.Rest();
        Neutralise(reply);
    }
    {
        std::lock_guard<std::mutex> lock(g_replyLock);
        g_reply = reply;
    }

    Recorder recorder;
    const bool delivered = URL::DownloadURL(g_url.c_str(), &recorder);
    FUZZ_CHECK(recorder.completes == 1);
    FUZZ_CHECK(delivered == (recorder.result == URL::DOWNLOAD_SUCCESS));
    FUZZ_CHECK(recorder.statusCodes <= 1);
    FUZZ_CHECK(recorder.started == (recorder.statusCodes == 1 && recorder.status >= 200 && recorder.status <= 299));
    FUZZ_CHECK(recorder.started || recorder.body.empty());
    if (recorder.result == URL::DOWNLOAD_SUCCESS)
    {
        FUZZ_CHECK(recorder.started);
    }
    if (wellFormed)
    {
        FUZZ_CHECK(recorder.result == URL::DOWNLOAD_SUCCESS && recorder.status == code);
        FUZZ_CHECK(recorder.body == body);
        FUZZ_CHECK(recorder.contentLengths == 1 && recorder.contentLength == static_cast<i64>(body.size()));
    }
    return 0;
}
