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
    if (Detail::TransferLoop* pooled = Detail::TakeIdleLoop())
    {
        pooled->Perform(transfer, kSynchronousWaitMs);
        Detail::ReturnIdleLoop(pooled);
    }
    else
    {
        Detail::TransferLoop loop; // without memory for a kept one: this request only
        loop.Perform(transfer, kSynchronousWaitMs);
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
        Detail::Transfer* transfer = Detail::Transfer::Create(url, callback);
        if (transfer == nullptr)
        {
            return false;
        }
        if (transfer->IsSynchronous())
        {
            return PerformSynchronous(transfer, callback);
        }
        if (!Detail::QueueOnDownloadThread(transfer))
        {
            Detail::Transfer::Recycle(transfer);
            return false;
        }
        // Handles of ended transfers are cleaned up here as well as in the download
        // thread's waits, so that thread, whose time every queued transfer waits for,
        // seldom has to do it between transfers.
        Detail::DoHousekeeping(false);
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
