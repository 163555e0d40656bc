#pragma once
// Asks the patch service which Agent is current: records (Agnt, cdn) and (Agnt, Mac),
// version "1" each. Of the reply's (Agnt, Mac) value, field 4 is the Agent's version
// number and field 5 the location of its package manifest.

#include "bootstrap/versionquery/Versioner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Bootstrapper
{
constexpr unsigned kAgentVersionField = 4;
constexpr unsigned kAgentManifestField = 5;

[[nodiscard]] FourCC AgentProgramCode();   // "Agnt"
[[nodiscard]] FourCC AgentCdnComponent();  // "cdn"
[[nodiscard]] FourCC AgentPlatformComponent(); // the platform's name, "Mac"
[[nodiscard]] std::vector<VersionRecord> AgentVersionRecords();

class AgentVersionQuery
{
public:
    // timeoutMs: each attempt's limit without progress; totalMs: the bound of them all.
    explicit AgentVersionQuery(std::string url, int timeoutMs = kVersionQueryTimeoutMs,
                               int totalMs = kVersionQueryTotalMs)
        : m_url(std::move(url)), m_timeoutMs(timeoutMs), m_totalMs(totalMs)
    {
    }

    [[nodiscard]] bool Run();
    [[nodiscard]] std::int32_t GetStatus() const { return m_versioner.GetStatus(); }
    // Not found, forbidden or bad request: the service refused the question.
    [[nodiscard]] bool IsServiceError() const;
    // Failed, timed out, no host or no connection: the service could not be asked.
    [[nodiscard]] bool IsConnectionError() const;
    [[nodiscard]] bool HasFailed() const { return IsServiceError() || IsConnectionError(); }
    // The user's quit ended the query.
    [[nodiscard]] bool WasStopped() const { return GetStatus() == Halvorne::URL::DOWNLOAD_CANCELED; }
    [[nodiscard]] const Versioner& GetVersioner() const { return m_versioner; }
    [[nodiscard]] const std::string& GetUrl() const { return m_url; }

private:
    std::string m_url;
    int m_timeoutMs;
    int m_totalMs;
    Versioner m_versioner;
};

// Runs the query and fills the Agent's manifest location and version from the reply.
// Throws BootstrapperException 41 when the service refused the question, 40 when it
// could not be asked. A reply without the record or its fields leaves both as they
// were; a version field whose number does not fit an int32 leaves the version too.
// False, with both left and nothing thrown, when the user's quit ended the query.
[[nodiscard]] bool QueryAgentVersion(AgentVersionQuery& query, std::string& manifest, std::int32_t& version);

// The leading decimal number of text (blanks, an optional sign, digits; 0 when there
// are none); false when the number does not fit an int32.
[[nodiscard]] bool ReadDecimalPrefix(const std::string& text, std::int32_t& out);
} // namespace Bootstrapper
