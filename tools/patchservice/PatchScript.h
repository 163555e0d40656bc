#pragma once
// The loopback HTTP peer's script (tools/httppeer/README.md) that makes it answer version
// queries as the patch service: optional faults first, then the reply.

#include <string>

namespace PatchService
{
struct ScriptFaults
{
    int failCount = 0;    // replies with failStatus before the good one
    int failStatus = 500;
    int dropCount = 0;    // connections closed without a reply, after the failures
    unsigned delayMs = 0; // before the good reply's status line
    unsigned stallMs = 0; // in the middle of the good reply's body
    bool malformed = false; // the good reply cut in the middle: not well-formed XML
};

// The JSON script for path: the faults in order, then the reply for ever.
[[nodiscard]] std::string PeerScriptJson(const std::string& path, const std::string& reply,
                                         const ScriptFaults& faults);
// The script most tests want: "/patch" answers that Agent version with its manifest.
[[nodiscard]] std::string AgentReplyScriptJson(int version, const std::string& manifest,
                                               const ScriptFaults& faults = {});
} // namespace PatchService
