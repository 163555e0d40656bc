// Whole-reply downloads of manifest texts.
#include "streaming/transport/ManifestDownloadCallback.h"

#include "streaming/transport/TransportSettings.h"

namespace System_Streaming
{
HttpCallback::HttpCallback()
{
    m_body.reserve(1024);
}

HttpCallback::~HttpCallback()
{
    Halvorne::Lock::Event::Close(&m_done);
}

// The cancel flag is left alone, so a cancelled callback stays cancelled after a reset.
void HttpCallback::Reset()
{
    ResetBody();
    m_status.store(Halvorne::URL::DOWNLOAD_SUCCESS);
    m_timeoutMs = kDefaultTimeoutMs;
}

Halvorne::URL::LowSpeedLimit HttpCallback::GetLowSpeedLimit()
{
    Halvorne::URL::LowSpeedLimit limit;
    Halvorne::Streaming::GetTransportLowSpeedLimit(limit.bytesPerSecond, limit.windowMs);
    return limit;
}

void HttpCallback::ResetBody()
{
    m_body.clear();
    m_byteCount = 0;
    m_tooLarge.store(false);
}

bool HttpCallback::Canceled() const
{
    return m_cancel.load() || Halvorne::Streaming::IsStreamingStopped();
}

bool HttpCallback::OnData(const void* data, unsigned length)
{
    // An empty delivery returns before the silence is restarted, so it does not count as arriving
    // data.
    if (length == 0)
    {
        return true;
    }
    Halvorne::Streaming::RestartStreamingSilence();
    // The body never exceeds the cap, so the subtraction cannot wrap. With 4194000 bytes held, 304
    // more fit and 305 are refused whole.
    if (length > kMaxManifestBytes - m_body.size())
    {
        // No manifest is that long: refused before it fills memory.
        m_tooLarge.store(true);
        return false;
    }
    m_body.append(static_cast<const char*>(data), length);
    m_byteCount += length;
    return true;
}

void HttpCallback::OnComplete(Halvorne::URL::DownloadStatus status)
{
    // The status is stored before the event is set, so a caller back from WaitDone reads this
    // download's result.
    m_status.store(status);
    Halvorne::Lock::Event::Set(&m_done);
}
} // namespace System_Streaming
