/*
 * Gathers a posted request's reply in memory up to a fixed cap, and makes the waiting caller sleep
 * on an event that completion sets.
 */
#include "bootstrap/versionquery/HttpPostCallback.h"

#include "bootstrap/neighbours/GuiInterface.h"

namespace Bootstrapper
{
HttpPostCallback::HttpPostCallback(std::string body, int timeoutMs) : timeoutMs(timeoutMs), body(std::move(body))
{
    response.reserve(4096);
}

bool HttpPostCallback::IsCanceled()
{
    return Gui().Flags().quit.load();
}

void HttpPostCallback::WaitForCompletion()
{
    Halvorne::Lock::Event::Wait(&m_event);
}

bool HttpPostCallback::OnData(const void* data, unsigned length)
{
    if (length == 0)
    {
        return true;
    }
    // Subtracting from the cap avoids the overflow that adding length to the size could bring.
    if (length > kMaxVersionReplyBytes - response.size())
    {
        return false;
    }
    response.append(static_cast<const char*>(data), length);
    received = static_cast<std::int32_t>(response.size());
    return true;
}

void HttpPostCallback::OnComplete(Halvorne::URL::DownloadStatus completion)
{
    status = completion;
    // Set after status, so a woken waiter finds the final status.
    Halvorne::Lock::Event::Set(&m_event);
}

void HttpPostCallback::Reset()
{
    response.clear();
    received = 0;
}
} // namespace Bootstrapper
