/*
 * Answers a download's questions from public settings and gathers its reports under one mutex for
 * the test to read. A test sets the fields, starts the download, calls WaitDone and then uses the
 * accessors. OnComplete is the turning point: it stores the outcome and wakes those who wait. The
 * settings are plain fields that the test writes without the lock, so they must not change while a
 * download runs; CancelNow is the way to act on one in progress.
 */
#pragma once
// A DownloadCallback for tests: answers what its public settings say and records every
// report (in order, with the thread it ran on), the body and the completion. Reports
// may arrive on the download thread while the test reads: read through the accessors,
// after WaitDone.

#include "core/net/UrlDownload.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{
class RecordingDownloadCallback : public Halvorne::URL::DownloadCallback
{
public:
    // Settings, fixed before DownloadURL.
    bool synchronous = false;
    bool wantsContent = true;
    unsigned timeoutMs = 10000;
    Halvorne::URL::LowSpeedLimit lowSpeed{};
    std::optional<std::string> method;    // unset: the default rule
    std::optional<std::string> postData;  // unset: none
    std::optional<std::string> contentType;
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> authorization;
    std::optional<std::string> userAgent; // unset: the default
    bool noUserAgent = false;             // GetUserAgent answers null
    Halvorne::URL::ByteRange range{-1, -1};
    std::optional<std::pair<std::string, std::string>> cookie;
    bool disableCookies = false;
    bool followRedirects = true;
    std::map<std::string, std::string> headers;
    // headers is handed out only when this is set, so a test can offer an empty map as distinct
    // from none.
    bool useHeaders = false;
    // Asynchronous controls: refuse the chunk with this index; report canceled once this
    // many bytes came (0 = never).
    int refuseChunk = -1;
    // Compared with the bytes kept in m_body: with 100 and chunks of 60, one chunk is not enough
    // and the second, at 120, cancels.
    std::size_t cancelAfterBytes = 0;
    Halvorne::u64 maxBodyBytes = 0; // GetMaxBodyBytes

    // Reporting slots.
    void OnLastModified(const char* value) override { Record("last-modified:" + std::string(value)); }
    void OnContentLength(Halvorne::i64 length) override { Record("content-length:" + std::to_string(length)); }
    void OnContentRange(Halvorne::i64 first, Halvorne::i64 last, Halvorne::i64 total) override
    {
        Record("content-range:" + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
    }
    void OnResponseStarted() override { Record("started"); }
    void OnStatusCode(int code) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_statusCode = code;
        RecordLocked("status:" + std::to_string(code));
    }
    Halvorne::u64 GetMaxBodyBytes() override { return maxBodyBytes; }
    bool OnData(const void* data, unsigned length) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before the refusal, so Chunks() includes the refused one while Body() does not.
        // With refuseChunk 1 the first chunk is kept and the second refused; the default -1
        // matches no index.
        const int chunk = m_chunks++;
        RecordLocked("data");
        if (chunk == refuseChunk)
        {
            return false;
        }
        m_body.append(static_cast<const char*>(data), length);
        return true;
    }
    bool IsCanceled() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return (cancelAfterBytes != 0 && m_body.size() >= cancelAfterBytes) || m_cancelNow;
    }
    void OnComplete(Halvorne::URL::DownloadStatus status) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        RecordLocked("complete:" + std::to_string(status));
        m_status = status;
        // A count, not a flag: a second completion shows as 2.
        ++m_completions;
        m_completeThread = std::this_thread::get_id();
        // Linux thread names take at most 16 bytes with the terminator, so this buffer holds any
        // name.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_completeThreadName = name;
        m_done.notify_all();
    }
    // Blocks until OnComplete ran, as every implementation does.
    void WaitForCompletion() override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate makes this return at once when completion came first, and wait returns
        // with the lock held, which RecordLocked needs. The event "wait" thus comes after
        // "complete:" in m_events.
        m_done.wait(guard, [this] { return m_completions > 0; });
        RecordLocked("wait");
    }

    // Asked slots.
    bool WantsContent() override { return wantsContent; }
    unsigned GetTimeoutMs() override { return timeoutMs; }
    Halvorne::URL::LowSpeedLimit GetLowSpeedLimit() override { return lowSpeed; }
    void OnTooSlow() override { Record("too-slow"); }
    bool IsSynchronous() override { return synchronous; }
    // An unset method falls back to the base class. The pointers that this and the getters below
    // take from the optional strings stay valid until the string is changed or this object goes.
    const char* GetMethod() override { return method ? method->c_str() : DownloadCallback::GetMethod(); }
    const char* GetPostData() override { return postData ? postData->c_str() : nullptr; }
    const char* GetContentType() override { return contentType ? contentType->c_str() : nullptr; }
    const char* GetIfModifiedSince() override { return ifModifiedSince ? ifModifiedSince->c_str() : nullptr; }
    const char* GetAuthorization() override { return authorization ? authorization->c_str() : nullptr; }
    const char* GetUserAgent() override
    {
        if (noUserAgent)
        {
            return nullptr;
        }
        return userAgent ? userAgent->c_str() : DownloadCallback::GetUserAgent();
    }
    Halvorne::URL::ByteRange GetRange() override { return range; }
    Halvorne::URL::Cookie GetCookie() override
    {
        if (!cookie)
        {
            return {nullptr, nullptr};
        }
        return {cookie->first.c_str(), cookie->second.c_str()};
    }
    bool DisableCookieHandling() override { return disableCookies; }
    bool FollowRedirects() override { return followRedirects; }
    std::map<std::string, std::string>* GetHeaders() override { return useHeaders ? &headers : nullptr; }

    // For the test.
    template <typename Fn>
    auto Locked(Fn fn) const
    {
        // fn runs with the mutex held, so it must not call another accessor or Record: std::mutex
        // is not recursive and the thread would block on itself. The auto return type hands back a
        // copy, made before the lock is released.
        std::lock_guard<std::mutex> guard(m_lock);
        return fn();
    }
    void CancelNow()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelNow = true;
    }
    // False when the timeout passed without a completion. Unlike WaitForCompletion it adds no
    // event, so the recorded order stays that of the download.
    bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_done.wait_for(guard, timeout, [this] { return m_completions > 0; });
    }
    int Status() const { return Locked([this] { return m_status; }); }
    int Completions() const { return Locked([this] { return m_completions; }); }
    int StatusCode() const { return Locked([this] { return m_statusCode; }); }
    int Chunks() const { return Locked([this] { return m_chunks; }); }
    std::string Body() const { return Locked([this] { return m_body; }); }
    std::vector<std::string> Events() const { return Locked([this] { return m_events; }); }
    // The threads the reports ran on, and the completion's thread name.
    std::vector<std::thread::id> ReportThreads() const { return Locked([this] { return m_threads; }); }
    std::thread::id CompleteThread() const { return Locked([this] { return m_completeThread; }); }
    std::string CompleteThreadName() const { return Locked([this] { return m_completeThreadName; }); }

private:
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        RecordLocked(event);
    }
    // The caller must hold m_lock. Both vectors grow together, so an event and its thread have the
    // same index.
    void RecordLocked(const std::string& event)
    {
        m_events.push_back(event);
        m_threads.push_back(std::this_thread::get_id());
    }

    mutable std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
    std::string m_body;
    int m_chunks = 0;
    int m_statusCode = 0;
    int m_status = -1;
    int m_completions = 0;
    bool m_cancelNow = false;
    std::thread::id m_completeThread;
    std::string m_completeThreadName;
};
} // namespace TestSupport
