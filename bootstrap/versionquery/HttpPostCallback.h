#pragma once
// A synchronous download that posts a text and collects the whole response: one serves
// every attempt of a version query. The user's quit (the GUI's quit flag) ends it.

#include "core/net/UrlDownload.h"
#include "core/sync/Lock.h"

#include <cstdint>
#include <string>

namespace Bootstrapper
{
// Far above any version reply; a peer that sends more has the download refused
// (DOWNLOAD_DATA_REFUSED) instead of filling memory.
constexpr std::size_t kMaxVersionReplyBytes = 16u << 20;
constexpr int kVersionQueryTimeoutMs = 60000;

class HttpPostCallback final : public Halvorne::URL::DownloadCallback
{
public:
    explicit HttpPostCallback(std::string body, int timeoutMs = kVersionQueryTimeoutMs);
    ~HttpPostCallback() override = default;
    HttpPostCallback(const HttpPostCallback&) = delete;
    HttpPostCallback& operator=(const HttpPostCallback&) = delete;

    bool WantsContent() override { return true; }
    void OnStatusCode(int code) override { httpStatus = code; }
    unsigned GetTimeoutMs() override { return static_cast<unsigned>(timeoutMs); }
    // The user's quit ends the attempt under way.
    bool IsCanceled() override;
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override;
    const char* GetPostData() override { return body.c_str(); }
    const char* GetContentType() override { return "text/html"; }
    Halvorne::URL::Cookie GetCookie() override { return {nullptr, nullptr}; }
    bool OnData(const void* data, unsigned length) override;
    // The download is synchronous, its body given whole: the cap must act as it arrives.
    Halvorne::u64 GetMaxBodyBytes() override { return kMaxVersionReplyBytes; }
    void OnComplete(Halvorne::URL::DownloadStatus completion) override;

    // Empties the response for the next attempt; the statuses stay.
    void Reset();

    std::string response;
    std::int32_t received = 0;
    std::int32_t status = 0; // a Halvorne::URL::DownloadStatus; 0 until the first completion
    std::int32_t timeoutMs;
    std::string body;
    std::int32_t httpStatus = 0; // the last HTTP status seen, -1 after a time-out

private:
    Halvorne::Lock::Event m_event;
};
} // namespace Bootstrapper
