#pragma once
// The download callback of one range request of the transport: it asks for the range,
// takes at most the range's length into the caller's text, and accepts the reply only
// when it is that range: a 206 whose Content-Range equals the request, or a 200 to a
// range that starts at position 0 (a server that ignores Range sends the whole
// resource, whose first bytes are the ones asked). More bytes than asked are cut off
// and the download cancelled at its next chunk; what was taken stands. Any other reply
// cancels the download and fails it, and so does the streaming stop flag.
//
// With a block size set, the body's block digests are checked on the download thread
// as whole groups of records arrive, so the fetching thread only checks the rest; the
// fetching thread hears of each checked group and may take its data at once, while
// the rest still arrives.
//
// Reused for every part and attempt of a fetch (Reset between them), and by the fetches
// of one thread (Prepare before each). Reports arrive on the download thread; the
// fetching thread waits for them on a condition of the callback's own.

#include "core/net/UrlDownload.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Halvorne::Streaming::Transport
{
class TransportHttpCallback final : public URL::DownloadCallback
{
public:
    // Empties output and reserves capacity in it.
    TransportHttpCallback(std::string* output, size_t capacity);
    ~TransportHttpCallback() override;
    TransportHttpCallback(const TransportHttpCallback&) = delete;
    TransportHttpCallback& operator=(const TransportHttpCallback&) = delete;

    // Ready for a new fetch: the output emptied with capacity reserved, the settings'
    // time-out taken again, every report cleared.
    void Prepare(size_t capacity);
    // Empties the output and clears every report for the next attempt (the earlier
    // download is complete).
    void Reset();
    void SetRange(u64 first, u64 last);
    void SetCookie(const std::string& name, const std::string& value);
    void SetTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }
    // The body is records of md5size data bytes and their digests (0: plain data).
    void SetBlockSize(int md5size) { m_md5size = md5size; }
    // After the download completed: every block digest of the body matches (the ones not
    // checked while it arrived are checked now).
    [[nodiscard]] bool BlocksVerified();
    // After the download completed: the records at the body's start whose digests are
    // known to match (all before the first bad one, once BlocksVerified failed).
    [[nodiscard]] size_t CheckedRecords() const { return m_checkedRecords; }
    // Waits for OnComplete of an asynchronous download.
    void WaitDone();
    // Waits until the download completed or more than seen whole records of the body
    // are checked; the number checked so far (their bytes no longer change). done tells
    // whether the download completed: the body is then the whole reply, and its records
    // past the number returned are not checked yet (BlocksVerified checks them).
    [[nodiscard]] size_t WaitForChecked(size_t seen, bool& done);
    // The start of the body while it arrives: the output is never reallocated under a
    // download (Prepare reserved room for the longest range).
    [[nodiscard]] const char* Body() const { return m_body; }

    // The completed download delivered its range: the reply was the range asked, and it
    // completed or was cut off by us once the range was in.
    [[nodiscard]] bool Ok() const { return m_ok.load(); }
    // The reply was refused because it was not the range asked.
    [[nodiscard]] bool WrongRange() const { return m_wrongRange.load(); }
    [[nodiscard]] URL::DownloadStatus Status() const { return m_status.load(); }
    [[nodiscard]] int HttpStatus() const { return m_httpStatus.load(); }
    [[nodiscard]] u64 Received() const { return m_received.load(); }
    // The completed download ended under the low-speed limit.
    [[nodiscard]] bool TooSlow() const { return m_tooSlow.load(); }

    bool WantsContent() override { return true; }
    void OnStatusCode(int code) override;
    void OnContentRange(i64 first, i64 last, i64 total) override;
    unsigned GetTimeoutMs() override;
    URL::ByteRange GetRange() override;
    std::map<std::string, std::string>* GetHeaders() override { return nullptr; }
    bool IsCanceled() override;
    bool IsStopRequested() override;
    bool IsSynchronous() override;
    void WaitForCompletion() override { WaitDone(); }
    URL::Cookie GetCookie() override;
    bool OnData(const void* data, unsigned length) override;
    void OnComplete(URL::DownloadStatus status) override;
    URL::LowSpeedLimit GetLowSpeedLimit() override { return m_lowSpeed; }
    void OnTooSlow() override { m_tooSlow.store(true); }

private:
    // Whether the reply's status and headers name the range asked.
    [[nodiscard]] bool ReplyIsTheRange() const;
    void PublishChecked(size_t records);

    std::string* m_output;
    std::string m_cookieName;
    std::string m_cookieValue;
    std::atomic<u64> m_received{0}; // 64 bits: a part of small blocks can pass 4 GiB
    u64 m_first = 0;
    u64 m_last = 0;
    int m_timeoutMs;
    URL::LowSpeedLimit m_lowSpeed; // the settings' at Prepare
    std::atomic<bool> m_tooSlow{false};
    const char* m_body = nullptr;
    // The download's progress as the fetching thread sees it.
    std::mutex m_waitLock;
    std::condition_variable m_waitChanged;
    bool m_finished = false;      // under m_waitLock
    size_t m_publishedChecked = 0; // under m_waitLock
    std::atomic<bool> m_overflow{false};
    std::atomic<URL::DownloadStatus> m_status{URL::DOWNLOAD_SUCCESS};
    std::atomic<bool> m_ok{false};
    std::atomic<int> m_httpStatus{0};
    // The reply as reported, checked at its first data chunk and at completion.
    std::atomic<bool> m_rangeReported{false};
    std::atomic<i64> m_rangeFirst{-1};
    std::atomic<i64> m_rangeLast{-1};
    std::atomic<bool> m_checked{false};
    std::atomic<bool> m_wrongRange{false};
    int m_md5size = 0;
    // Records of the body checked so far; the download thread's until done.
    size_t m_checkedRecords = 0;
    std::atomic<bool> m_digestFailed{false};
};
} // namespace Halvorne::Streaming::Transport
