#pragma once
// The product's settings: the bundle resource "Settings.json", read on first successful
// use and kept for the life of the process. A failed load is tried again on every later
// call (fields filled before the failure stay filled), so readers always get the
// instance, loaded or not.

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/transport/AgentRequest.h"
#include "platform/Json.h"

#include <atomic>
#include <map>
#include <string>
#include <unordered_map>

namespace Bootstrapper
{
// The bounds of the waits on the Agent, in milliseconds: generous for a real machine,
// shortened by the settings' "AgentWaits" object (whole seconds, 1 to 86400, per member
// named below) where a test needs a run to end quickly.
struct AgentWaitLimits
{
    // "StartSeconds": one start of the Agent, until its status answers
    unsigned startMs = Agent::kAgentStartLimitMs;
    // "RequestSeconds": one request's whole exchange over HTTP
    unsigned requestMs = static_cast<unsigned>(Agent::kHttpTotalTimeoutMs);
    unsigned stallMs = 300000;       // "StallSeconds": an install, update or repair that reports nothing new
    unsigned clientCheckMs = 120000; // "ClientCheckSeconds": the Agent's answer whether the client is installed
    unsigned launchMs = 30000;       // "LaunchSeconds": the launch session becoming active
};

struct SettingsData
{
    SettingsData() { resourceMap.max_load_factor(1.0f); }

    std::string DefaultLocale;
    std::string DefaultRegion;
    std::string BaseSetupName;       // required: the setup application's name without ".app"
    std::string ProductUid;          // required
    std::string SetupProductCode;    // required
    std::string ClientProductCode;   // required
    std::string DetermineLocaleType; // "vr2", "ehx" or empty
    // The public key archive signatures are checked with, as hexadecimal digits of its
    // little-endian bytes; both empty: the archive library's own default key.
    std::string ArchiveSignatureModulus;
    std::string ArchiveSignatureExponent;
    bool HasLocaleSpecificUid = false;
    bool hasInterstitial = false;    // the bundle has the layout "screen.interstitial"
    bool IsSolvaneTool = false;
    bool gameMapUsed = false;        // the file had a "game_map" (one bundle, many products)
    bool IsLauncher = false;
    std::atomic<bool> initialised{false};
    std::unordered_map<std::string, std::string> resourceMap;
    std::map<std::string, std::string> launchOptions;
    AgentWaitLimits agentWaits;
};

// Loads on first successful use; logs "Initializing settings", then "Successfully
// initialized settings" or "Failed to parse settings".
[[nodiscard]] SettingsData& GetSettingsData();
// Fills the instance from a settings object; false where a required text is missing, the
// "game_map" is no object or lacks the product asked for. Throws json::Exception where a
// map value is no string.
[[nodiscard]] bool ParseSettings(const json::Object& object);
// Why the last load failed, as a sentence's end ("it lacks ProductUid", "its
// \"game_map\" is no object"); empty after a load that succeeded or before any.
[[nodiscard]] std::string SettingsLoadFailure();
// Loads from the given text instead of the bundle (the same rules and log lines).
void LoadSettingsFromText(const std::string& text);
// Forgets everything read, for tests.
void ResetSettingsData();
} // namespace Bootstrapper
