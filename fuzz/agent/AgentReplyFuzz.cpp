// The Agent's replies: any body through the JSON document and every reply reader. A
// readable body must write back to the same document; names, sessions, game links and
// operation links must keep the rules the readers promise.
#include "agent/wire/ParsedData.h"
#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace
{
// The path rule in plain words: starts with one '/', never a second separator right
// after it, and holds no byte up to the blank, no DEL and no '@'.
bool ModelSafePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
    {
        return false;
    }
    if (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))
    {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return b < 33 || b == 127 || c == '@';
    });
}

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    Agent::ParsedData parsed;
    if (!Agent::ParseJson(body, parsed))
    {
        Check(parsed.Object().Empty() && parsed.Names().empty());
        return 0;
    }
    // Names: each member name once, in document order.
    std::set<std::string> seen;
    std::size_t next = 0;
    for (const json::Member& member : parsed.Object())
    {
        if (seen.insert(member.name).second)
        {
            Check(next < parsed.Names().size() && parsed.Names()[next] == member.name);
            ++next;
        }
    }
    Check(next == parsed.Names().size());
    // Round trip through the writer.
    Agent::ParsedData again;
    Check(Agent::ParseJson(parsed.Write(), again));
    Check(again.Object() == parsed.Object());

    Agent::Scoped<Agent::ServerData> fresh = Agent::ParseServerData(parsed);
    Agent::ServerData tracked;
    (void)Agent::ParseGameData(parsed, tracked);
    Check(!Agent::ParseGameData(parsed, tracked) || tracked.updateProgress != tracked.updateProgress);
    Agent::InstallProgressInfo progress;
    (void)Agent::ParseInstallProgress(parsed, progress);
    Agent::InstallForm form;
    (void)Agent::ParseInstallForm(parsed, form);
    for (const auto& session : Agent::ParseGameSessions(parsed))
    {
        Check(session->pid > 0 && session->launchArguments.size() <= 1);
    }
    for (const Agent::GameListEntry& game : Agent::ParseGameList(parsed))
    {
        Check(game.uid != "client");
        Check(game.link.empty() || (ModelSafePath(game.link) && Agent::IsSafeRequestPath(game.link)));
    }
    for (const Agent::OperationLink& link : Agent::ParseOperationLinks(parsed))
    {
        Check(ModelSafePath(link.uri));
    }
    for (const std::string& name : parsed.Names())
    {
        std::string uri;
        if (Agent::GetRequestPath(parsed, name, uri))
        {
            Check(ModelSafePath(uri));
        }
        Check(Agent::IsSafeRequestPath(name) == ModelSafePath(name));
    }
    return 0;
}
