#pragma once
// One attempt of a multi-server download on one server: a DownloadCallback that forwards
// to the caller's callback while its attempt is the current one, records the server's
// statistics in its list, and signals when the server starts answering.
//
// It holds two references at construction: one for the download (dropped by
// OnComplete) and one for the downloader (dropped by Release after a detach or at the
// end of the download loop); the last one deletes it. Once Detach has returned, no call
// into the caller's callback is running or will start, so the caller may reuse it; the
// abandoned transfer runs on, refuses its data and reports itself canceled.

#include "core/sync/Lock.h"
#include "core/net/ServerList.h"
#include "core/net/UrlDownload.h"

#include <atomic>
#include <map>
#include <string>

namespace Halvorne::URL
{
class MultiServerCallback final : public DownloadCallback
{
public:
    // Takes a reference on servers; copies inner's user agent now.
    MultiServerCallback(DownloadCallback* inner, const char* serverName, const char* host, ServerList* servers);
    MultiServerCallback(const MultiServerCallback&) = delete;
    MultiServerCallback& operator=(const MultiServerCallback&) = delete;

    // True when the server neither started answering nor completed within ms of awake
    // time (core/time/AwakeStopwatch.h); that counts a time-out for it.
    [[nodiscard]] bool WaitForResponse(unsigned ms);
    // Stops the forwarding to the caller's callback.
    void Detach();
    // Detaches unless the caller's callback has already heard from this server (a
    // response that came between the end of a wait and now): the caller then hears
    // from one server only. True when it detached.
    [[nodiscard]] bool DetachUnlessAnswered();
    [[nodiscard]] bool IsActive() const { return m_active.load(std::memory_order_acquire); }
    // Drops one reference; the last deletes the object.
    void Release();

    const char* GetIfModifiedSince() override;
    bool WantsContent() override;
    void OnLastModified(const char* value) override;
    void OnContentLength(i64 length) override;
    void OnContentRange(i64 first, i64 last, i64 total) override;
    void OnResponseStarted() override;
    void OnStatusCode(int code) override;
    unsigned GetTimeoutMs() override;
    ByteRange GetRange() override;
    const char* GetAuthorization() override;
    std::map<std::string, std::string>* GetHeaders() override;
    bool IsCanceled() override;
    // Forwarded while attached; an abandoned attempt is left to end on its own.
    bool IsStopRequested() override;
    bool IsSynchronous() override { return false; } // attempts run on the download thread
    void WaitForCompletion() override;
    const char* GetPostData() override;
    const char* GetContentType() override;
    const char* GetMethod() override;
    bool GetReservedFlag() override;
    const char* GetUserAgent() override;
    Cookie GetCookie() override;
    bool DisableCookieHandling() override;
    bool OnData(const void* data, unsigned length) override;
    // The caller's cap while attached; an abandoned attempt refuses its data anyway.
    u64 GetMaxBodyBytes() override;
    void OnComplete(DownloadStatus status) override;
    LowSpeedLimit GetLowSpeedLimit() override;
    void OnTooSlow() override;
    bool AcceptsConnection(int serverPort, int localPort) override;

private:
    ~MultiServerCallback() override;

    // fn(inner) while attached, else detached; the caller's callback cannot be detached
    // during the call.
    template <typename Result, typename Fn>
    Result Forward(Result detached, Fn fn);

    void RecordLatency();
    void RecordCompletion(DownloadStatus status);

    Halvorne::Lock::Mutex m_forwardLock;
    DownloadCallback* m_inner; // under m_forwardLock
    bool m_answered = false;   // under m_forwardLock: a report reached m_inner
    std::atomic<bool> m_active{true};
    // Opened and closed under one process-wide lock (see the constructor).
    Halvorne::Lock::Event m_responded;
    std::atomic<int> m_refCount{2};
    std::string m_serverName;
    std::string m_host;
    std::string m_userAgent;
    bool m_hasUserAgent;
    ServerList* m_servers;
    u64 m_startTime;
    u64 m_byteCount = 0; // download thread only
    std::map<std::string, std::string> m_headers;
    bool m_headersBuilt = false;
};
} // namespace Halvorne::URL
