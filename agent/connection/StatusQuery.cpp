/*
 * Runs one blocking status download and turns its JSON reply into status values. RunStatusQuery
 * passes a StatusCallback to the download, which gathers body and completion code there, then
 * copies them into a StatusReply. ReadStatusReply scans that copy in a separate step, so a query
 * can succeed while its reply is refused.
 */
#include "agent/connection/StatusQuery.h"

#include "agent/wire/StatusScan.h"

#include "core/process/ProcessLaunch.h"

#include <algorithm>
#include <cstring>

namespace Agent
{
StatusCallback::StatusCallback(unsigned timeoutMs, std::function<bool()> canceled)
    : m_timeoutMs(timeoutMs), m_canceled(std::move(canceled))
{
    m_headers["PID"] = std::to_string(Halvorne::Process::GetCurrentProcessId());
}

bool StatusCallback::OnData(const void* data, unsigned length)
{
    if (length == 0)
    {
        return true;
    }
    // The sum is taken in 64 bits, so a large length cannot wrap around below the limit.
    if (m_length + length > kMaxReplyBytes)
    {
        m_tooLarge = true;
        return false;
    }
    const Halvorne::u64 need = m_length + length + 1; // room for the terminator
    if (need > m_body.Size())
    {
        // Grows by at least 4096: with 1000 bytes held and 100 arriving, need is 1101 and a
        // smaller buffer goes to 5096. The cap still leaves room for the terminator after a body
        // of full size.
        const Halvorne::u64 grown = m_length + std::max<Halvorne::u64>(Halvorne::u64{length} + 1, 4096);
        if (!m_body.Resize(static_cast<Halvorne::u32>(std::min<Halvorne::u64>(grown, kMaxReplyBytes + 1))))
        {
            return false;
        }
    }
    std::memcpy(m_body.Data() + m_length, data, length);
    m_length += length;
    return true;
}

void StatusCallback::OnComplete(Halvorne::URL::DownloadStatus status)
{
    m_completion = status;
    if (m_body.Size() > m_length)
    {
        m_body.Data()[m_length] = 0;
    }
}

std::string_view StatusCallback::Body() const
{
    return {reinterpret_cast<const char*>(m_body.Data()), static_cast<std::size_t>(m_length)};
}

bool RunStatusQuery(const std::string& url, unsigned timeoutMs, StatusReply& reply,
                    const std::function<bool()>& canceled)
{
    StatusCallback callback(timeoutMs, canceled);
    (void)Halvorne::URL::DownloadURL(url.c_str(), &callback);
    if (callback.Completion() < 0)
    {
        return false; // not even accepted
    }
    reply.statusCode = callback.StatusCode();
    reply.completion = callback.Completion();
    reply.tooLarge = callback.TooLarge();
    if (!reply.tooLarge)
    {
        // Copied, because the view points into the callback's buffer, which ends with this
        // function.
        reply.body.assign(callback.Body());
    }
    return true;
}

bool ReadStatusReply(const StatusReply& reply, AsyncStatusCheck::Status& status)
{
    if (reply.statusCode != 200 || reply.tooLarge)
    {
        return false;
    }
    const std::string_view body = reply.body;
    // Scanned into locals first, so a reply lacking either required value leaves status untouched.
    char version[sizeof status.version];
    int pid = 0;
    if (!ExtractJsonString(body, "version", version) || !FindJsonInt(body, "pid", pid))
    {
        return false;
    }
    std::memcpy(status.version, version, sizeof version);
    status.pid = pid;
    std::string_view userId;
    if (FindJsonValue(body, "user_id", userId))
    {
        status.userId.assign(userId);
    }
    (void)ExtractJsonString(body, "authorization", status.authorization);
    (void)ExtractJsonString(body, "session", status.session);
    return true;
}
} // namespace Agent
