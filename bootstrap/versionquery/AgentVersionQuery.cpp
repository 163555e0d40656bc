/*
 * Asks the patch service for the Agent's current version and manifest location and turns a failed
 * query into an exception. QueryAgentVersion runs the query, sorts the outcome by the status the
 * Versioner holds, then looks up the platform's record in the reply. Run has to come before the
 * status questions, which read what it left in the Versioner.
 */
#include "bootstrap/versionquery/AgentVersionQuery.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/platform/ScanNumber.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <cctype>

namespace Bootstrapper
{
FourCC AgentProgramCode()
{
    return FourCC("Agnt");
}

FourCC AgentCdnComponent()
{
    return FourCC('c', 'd', 'n', '\0');
}

FourCC AgentPlatformComponent()
{
    return FourCC(Platform::GetPlatformName());
}

std::vector<VersionRecord> AgentVersionRecords()
{
    return {VersionRecord(AgentProgramCode(), AgentCdnComponent(), "", "1"),
            VersionRecord(AgentProgramCode(), AgentPlatformComponent(), "", "1")};
}

bool AgentVersionQuery::Run()
{
    return m_versioner.Query(AgentVersionRecords(), m_url, m_timeoutMs, m_totalMs);
}

bool AgentVersionQuery::IsServiceError() const
{
    const std::int32_t status = GetStatus();
    return status == Halvorne::URL::DOWNLOAD_NOT_FOUND || status == Halvorne::URL::DOWNLOAD_FORBIDDEN ||
           status == Halvorne::URL::DOWNLOAD_BAD_REQUEST;
}

bool AgentVersionQuery::IsConnectionError() const
{
    const std::int32_t status = GetStatus();
    return status == Halvorne::URL::DOWNLOAD_FAILED || status == Halvorne::URL::DOWNLOAD_TIMED_OUT ||
           status == Halvorne::URL::DOWNLOAD_HOST_NOT_FOUND || status == Halvorne::URL::DOWNLOAD_NO_CONNECTION;
}

bool ReadDecimalPrefix(const std::string& text, std::int32_t& out)
{
    int value = 0;
    // ScanInt's failure does not tell a missing number from one out of range, so the text is
    // looked at again below.
    if (ScanInt(text.c_str(), &value))
    {
        out = value;
        return true;
    }
    // No number at all reads as 0; only a number out of range is refused.
    const char* at = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*at)))
    {
        ++at;
    }
    if (*at == '+' || *at == '-')
    {
        ++at;
    }
    // A digit here means there was a number that did not fit: "99999999999" is refused, while "-x"
    // reads as 0.
    if (std::isdigit(static_cast<unsigned char>(*at)))
    {
        return false;
    }
    out = 0;
    return true;
}

bool QueryAgentVersion(AgentVersionQuery& query, std::string& manifest, std::int32_t& version)
{
    const bool ok = query.Run();
    // A stop has to be caught first, or the failed result would be thrown as error 40 below.
    if (!ok && query.WasStopped())
    {
        return false;
    }
    if (query.IsServiceError())
    {
        throw BootstrapperException(41);
    }
    if (!ok || query.IsConnectionError())
    {
        throw BootstrapperException(40);
    }
    // The manifest is stored before the version is read, so a version that does not fit still
    // leaves the new manifest in place.
    const VersionValues* values = query.GetVersioner().Find(AgentProgramCode(), AgentPlatformComponent());
    (void)Versioner::GetString(values, manifest, kAgentManifestField);
    std::string field;
    if (Versioner::GetString(values, field, kAgentVersionField))
    {
        std::int32_t number = 0;
        if (ReadDecimalPrefix(field, number))
        {
            version = number;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
                << "The Agent version from the patch service does not fit: " << field;
        }
    }
    return true;
}
} // namespace Bootstrapper
