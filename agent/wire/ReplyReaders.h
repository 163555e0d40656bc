#pragma once
// Readers of the Agent's replies into the client's records, with the reading rules of
// ParsedData. The tracked readers update a record in place, member by member, and answer
// whether any field changed.

#include "agent/records/GameSession.h"
#include "agent/records/InstallForm.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/records/Scoped.h"
#include "agent/records/ServerData.h"
#include "agent/wire/ParsedData.h"

#include <string>
#include <vector>

namespace Agent
{
// Every game data member into a fresh record (absent members keep the defaults).
[[nodiscard]] Scoped<ServerData> ParseServerData(const ParsedData& data);
// The game data members into record: true when any field changed (a NaN always counts).
bool ParseGameData(const ParsedData& data, ServerData& record);
// Saves the current error as the previous one, then the progress members into record.
bool ParseInstallProgress(const ParsedData& data, InstallProgressInfo& record);
// The "form" member, section by section; false at the first section that fails (the
// later sections and "finalized" stay as they were) or when "form" is no object.
[[nodiscard]] bool ParseInstallForm(const ParsedData& data, InstallForm& form);
// One session object: "pid" is required.
[[nodiscard]] bool ParseGameSession(const json::Object& object, GameSession& session);
// Every member that is an object is a session; those without a pid above 0 are dropped.
[[nodiscard]] std::vector<Scoped<GameSession>> ParseGameSessions(const ParsedData& data);
[[nodiscard]] bool ParseSystemRequirements(const json::Object& object, SystemRequirements& out);

// The game list: uid and data link of every listed game but "client". A link that is
// no safe request path counts as absent (the game keeps its default link).
struct GameListEntry
{
    std::string uid;
    std::string link; // empty when absent or refused
};
[[nodiscard]] std::vector<GameListEntry> ParseGameList(const ParsedData& data);

// The "operations" list of game data: per entry its one member's name and URI text.
// Entries whose URI is no safe request path are left out.
struct OperationLink
{
    std::string name;
    std::string uri;
};
[[nodiscard]] std::vector<OperationLink> ParseOperationLinks(const ParsedData& data);

// A URI member of a reply ("response_uri", "result_uri", ...): true only when present,
// a text and a safe request path.
[[nodiscard]] bool GetRequestPath(const ParsedData& data, const std::string& name, std::string& out);
} // namespace Agent
