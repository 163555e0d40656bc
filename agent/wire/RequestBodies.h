#pragma once
// The JSON bodies the client sends to the Agent. Texts go out as JSON strings with the
// escapes JSON requires, whatever they hold.

#include "agent/records/GameSession.h"
#include "agent/records/LocalRequestInfo.h"

#include <string>
#include <vector>

namespace Agent
{
// {"instructions_url": url} when url is not empty, else the object parsed from the
// instructions JSON text; then "uid" when given. False when the instructions text is no
// JSON object (out is then left alone).
[[nodiscard]] bool BuildRegisterBody(const std::string& instructionsUrl, const std::string& instructionsJson,
                                     const std::string& uid, std::string& out);
// The client's own registration instructions; empty when the patch URL is empty. The
// install folder goes in '/' form without a trailing separator.
[[nodiscard]] std::string BuildRegisterInstructions(const std::string& patchUrl, const std::string& product,
                                                    const std::string& localeHint,
                                                    const std::string& regionHint, const std::string& installDir);

struct InstallBodyInput
{
    std::string uid;
    bool installed = false; // an installed game sends its uid alone
    std::string patchUrl;
    std::string product;
    InstallType installType = INSTALL_TYPE_TORRENT;
    std::string localeHint;
    bool encrypted = false;
};
[[nodiscard]] std::string BuildInstallBody(const InstallBodyInput& input);
[[nodiscard]] std::string BuildLaunchBody(const std::string& uid, const GameSession& session);
[[nodiscard]] std::string BuildFormAnswer(const LocalRequestInfo& info);

[[nodiscard]] std::string BuildOptInBody(bool optIn);
[[nodiscard]] std::string BuildUidBody(const std::string& uid); // version check, repair
[[nodiscard]] std::string BuildShortcutBody(const std::string& uid, const std::string& title);
[[nodiscard]] std::string BuildBackfillBody(const std::string& uid, bool backgroundDownload);
[[nodiscard]] std::string BuildResumeBody(); // {"paused": false}
} // namespace Agent
