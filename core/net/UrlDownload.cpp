// DownloadURL: builds the request on the calling thread, then performs it there
// (synchronous) or hands it to the download thread.
#include "core/net/UrlDownload.h"

#include "core/net/UrlDownloadThread.h"
#include "core/net/UrlTransferLoop.h"

#include <new>

namespace Halvorne::URL
{
namespace
{
// How long a synchronous request waits between rounds when nothing happens.
constexpr int kSynchronousWaitMs = 1000;

bool PerformSynchronous(Detail::Transfer* transfer, DownloadCallback* callback)
{
    DownloadStatus status = DOWNLOAD_FAILED;
    transfer->SetStatusOut(&status);
    auto drive = [transfer](Detail::TransferLoop& loop) {
        loop.Start(transfer);
        while (!loop.Idle())
        {
            loop.Run(kSynchronousWaitMs, false);
        }
    };
    if (Detail::TransferLoop* pooled = Detail::TakeIdleLoop())
    {
        drive(*pooled);
        Detail::ReturnIdleLoop(pooled);
    }
    else
    {
        Detail::TransferLoop loop; // without memory for a kept one: this request only
        drive(loop);
    }
    callback->WaitForCompletion();
    return status == DOWNLOAD_SUCCESS;
}
} // namespace

const char* DownloadCallback::GetMethod()
{
    if (GetPostData() != nullptr)
    {
        return "POST";
    }
    return WantsContent() ? "GET" : "HEAD";
}

bool DownloadURL(const char* url, DownloadCallback* callback)
{
    try
    {
        if (url == nullptr || callback == nullptr || !Detail::EnsureCurl())
        {
            return false;
        }
        Detail::PreparedRequest request;
        if (!Detail::BuildRequest(url, callback, request))
        {
            return false;
        }
        const bool synchronous = request.synchronous;
        Detail::Transfer* transfer = Detail::Transfer::Create(std::move(request), callback);
        if (transfer == nullptr)
        {
            return false;
        }
        if (synchronous)
        {
            return PerformSynchronous(transfer, callback);
        }
        if (!Detail::QueueOnDownloadThread(transfer))
        {
            delete transfer;
            return false;
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool InstallURLCache()
{
    // libcurl keeps no cache: there is nothing to install, and nothing is ever stored.
    return true;
}
} // namespace Halvorne::URL
