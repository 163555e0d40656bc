#pragma once
// The download callback of manifest texts: collects a whole reply into its body, up to
// kMaxManifestBytes; a longer reply is refused as it arrives (TooLarge). The download
// runs on the download thread, also without a server list, so that the cap and the
// stops act while the reply arrives: the caller waits for it with WaitDone. The cancel
// flag (CancelManifestDownload) and the streaming stop flag end a download under way
// and fail later ones at once.

#include "core/net/UrlDownload.h"
#include "core/sync/Lock.h"

#include <atomic>
#include <string>

namespace System_Streaming
{
// Far above any manifest a content server holds.
constexpr Halvorne::u32 kMaxManifestBytes = 4u << 20;

class HttpCallback final : public Halvorne::URL::DownloadCallback
{
public:
    static constexpr int kDefaultTimeoutMs = 60000;

    HttpCallback();
    ~HttpCallback() override;
    HttpCallback(const HttpCallback&) = delete;
    HttpCallback& operator=(const HttpCallback&) = delete;

    // Empty body, byte count 0, status 0, time-out 60000 ms.
    void Reset();
    // Empty body and byte count 0 only.
    void ResetBody();
    void SetTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }
    [[nodiscard]] int TimeoutMs() const { return m_timeoutMs; }
    void Cancel() { m_cancel.store(true); }
    // Cancelled, or stopped by the streaming stop flag.
    [[nodiscard]] bool Canceled() const;
    [[nodiscard]] const std::string& Body() const { return m_body; }
    [[nodiscard]] Halvorne::URL::DownloadStatus Status() const { return m_status.load(); }
    // The last download's reply was longer than kMaxManifestBytes.
    [[nodiscard]] bool TooLarge() const { return m_tooLarge.load(); }
    // Waits for the completion of a download that DownloadURL accepted.
    void WaitDone() { Halvorne::Lock::Event::Wait(&m_done); }

    bool WantsContent() override { return true; }
    void OnStatusCode(int /*code*/) override {}
    unsigned GetTimeoutMs() override { return m_timeoutMs > 0 ? static_cast<unsigned>(m_timeoutMs) : 0u; }
    std::map<std::string, std::string>* GetHeaders() override { return nullptr; }
    bool IsCanceled() override { return Canceled(); }
    bool IsStopRequested() override { return Canceled(); }
    bool IsSynchronous() override { return false; }
    void WaitForCompletion() override { WaitDone(); }
    bool OnData(const void* data, unsigned length) override;
    void OnComplete(Halvorne::URL::DownloadStatus status) override;
    // The transport's low-speed limit: a manifest server that trickles ends too.
    Halvorne::URL::LowSpeedLimit GetLowSpeedLimit() override;

private:
    std::string m_body;
    Halvorne::u32 m_byteCount = 0;
    std::atomic<Halvorne::URL::DownloadStatus> m_status{Halvorne::URL::DOWNLOAD_SUCCESS};
    int m_timeoutMs = kDefaultTimeoutMs;
    Halvorne::Lock::Event m_done;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_tooLarge{false};
};
} // namespace System_Streaming
