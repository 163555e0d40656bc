/*
 * Keeps one game's data and operations behind one lock and ties them to scheduled requests to the
 * Agent. A demand for an operation goes through GetOrCreate, which returns the listed one or
 * builds it, lists it and adds a policy carrying its message. Replies come back through
 * ReplaceServerData and ApplyOperations, which store the server data and hand each operation the
 * URI of its job. Answers for an install change the shared local request first and then make the
 * install's policy due, so that its next request can carry them.
 */
#include "agent/operations/GameResource.h"

#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/DeleteInstallResourceOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/GameMessage.h"
#include "agent/operations/IgnoredOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/OperationMessage.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/RepairOperation.h"
#include "agent/operations/UninstallOperation.h"
#include "agent/operations/VersionOperation.h"

#include "core/text/String.h"

#include <algorithm>

namespace Agent
{
using Halvorne::Lock::ScopedLock;

namespace
{
struct NamedType
{
    const char* name;
    AgentOpType type;
};
// "install" and "update" share a kind, so a reply that lists either one reaches the same operation
// object. "move" and "modify" have types of their own, but KnownKind turns them into the ignored
// kind before anything is built.
constexpr NamedType kOperationNames[] = {
    {"install", AGENTOP_INSTALL},     {"update", AGENTOP_INSTALL},
    {"version", AGENTOP_VERSION},     {"gamesession", AGENTOP_EXECUTE},
    {"repair", AGENTOP_REPAIR},       {"uninstall", AGENTOP_UNINSTALL},
    {"delinstallres", AGENTOP_DELETE_INSTALL_RESOURCE},
    {"backfill", AGENTOP_BACKFILL},   {"move", AGENTOP_MOVE},
    {"modify", AGENTOP_MODIFY},       {"createshortcut", AGENTOP_CREATE_SHORTCUT},
};

// The kinds the factory builds; every other number stands for the ignored kind.
AgentOpType KnownKind(AgentOpType type)
{
    // A kind added to CreateOperation needs a case here too, or GetOrCreate goes on building the
    // ignored operation for it.
    switch (type)
    {
    case AGENTOP_INSTALL:
    case AGENTOP_VERSION:
    case AGENTOP_EXECUTE:
    case AGENTOP_REPAIR:
    case AGENTOP_UNINSTALL:
    case AGENTOP_DELETE_INSTALL_RESOURCE:
    case AGENTOP_BACKFILL:
    case AGENTOP_REGISTER:
    case AGENTOP_CREATE_SHORTCUT: return type;
    default: return AGENTOP_IGNORED;
    }
}
} // namespace

// Compares whole names including their case, so "Install" is an unknown name and yields the
// ignored kind.
AgentOpType OperationTypeFromName(const std::string& name)
{
    for (const NamedType& entry : kOperationNames)
    {
        if (name == entry.name)
        {
            return entry.type;
        }
    }
    return AGENTOP_IGNORED;
}

// The link starts as a path made from the uid, "/game/abc" for the uid "abc", and holds until
// SetLink replaces it. The game data object is made once and not swapped later, so its lock stays
// the same for the life of the resource.
GameResource::GameResource(const std::string& uid, Scoped<PolicyHandler> policyHandler, bool pollingDisabled)
    : m_uid(uid), m_policyHandler(std::move(policyHandler)), m_gameData(MakeRef<GameData>(uid)),
      m_pollingDisabled(pollingDisabled)
{
    char link[1024];
    (void)Halvorne::String::FormatFixed(link, "/game/%s", uid.c_str());
    m_link = link;
}

GameResource::~GameResource() = default;

// The scheduling cannot move into the constructor: GameMessage needs a Scoped reference to the
// finished resource. Without a handler, or with polling disabled, the resource comes back with no
// operations and nothing scheduled.
Scoped<GameResource> GameResource::Create(const std::string& uid, const Scoped<PolicyHandler>& handler,
                                          bool pollingDisabled)
{
    Scoped<GameResource> resource = MakeRef<GameResource>(uid, handler, pollingDisabled);
    if (!pollingDisabled && handler)
    {
        // GetOrCreate adds the version policy without a repeat interval. Reschedule and RunNow
        // then address that policy by its key, so they have to come after it.
        Scoped<Operation> version = resource->GetOrCreate(AGENTOP_VERSION, true);
        handler->Reschedule(version->GetPolicyKey(), version->GetRepeatInterval());
        handler->RunNow(version->GetPolicyKey());
        handler->AddPolicy(resource->GetGameDataKey(),
                           MakeRef<Policy>(MakeRef<GameMessage>(resource), kGameDataIntervalMs));
    }
    return resource;
}

// The caller holds the game data's lock. Returns null when no operation has this type. The first
// match is enough, because GetOrCreate adds an operation only after this search has failed.
Scoped<Operation> GameResource::FindUnlocked(AgentOpType type)
{
    for (const Scoped<Operation>& operation : m_operations)
    {
        if (operation->GetType() == type)
        {
            return operation;
        }
    }
    return nullptr;
}

// Looks for the type as given, without KnownKind, and creates nothing, so the caller has to expect
// null.
Scoped<Operation> GameResource::FindOperation(AgentOpType type)
{
    ScopedLock lock(m_gameData->GetLock());
    return FindUnlocked(type);
}

Scoped<Operation> GameResource::GetOrCreateOperation(AgentOpType type) { return GetOrCreate(type, true); }

// Hands out a copy of the list, so callers can walk it and cancel operations without the lock
// while another thread adds to the original.
std::vector<Scoped<Operation>> GameResource::GetOperations()
{
    ScopedLock lock(m_gameData->GetLock());
    return m_operations;
}

// Only builds the object: listing it, giving it the policy handler and adding its policy are left
// to GetOrCreate. The register and ignored operations take no fresh flag.
Scoped<Operation> GameResource::CreateOperation(AgentOpType type, bool fresh)
{
    switch (type)
    {
    case AGENTOP_INSTALL: return MakeRef<InstallOperation>(m_uid, m_gameData, fresh);
    case AGENTOP_VERSION: return MakeRef<VersionOperation>(m_uid, m_gameData, fresh);
    case AGENTOP_EXECUTE: return MakeRef<ExecuteOperation>(m_uid, fresh);
    case AGENTOP_REPAIR: return MakeRef<RepairOperation>(m_uid, m_gameData, fresh);
    case AGENTOP_UNINSTALL: return MakeRef<UninstallOperation>(m_uid, m_gameData, fresh);
    case AGENTOP_DELETE_INSTALL_RESOURCE: return MakeRef<DeleteInstallResourceOperation>(m_uid, fresh);
    case AGENTOP_BACKFILL: return MakeRef<BackfillOperation>(m_uid, m_gameData, fresh);
    case AGENTOP_REGISTER: return MakeRef<RegisterOperation>(m_uid, m_gameData);
    case AGENTOP_CREATE_SHORTCUT: return MakeRef<CreateShortcutOperation>(m_uid, fresh);
    default: return MakeRef<IgnoredOperation>(m_uid);
    }
}

// Search and insertion happen under one hold of the lock, so two threads asking for the same kind
// get the same object. The fresh flag counts only for an operation built here; one already listed
// is returned as it is.
Scoped<Operation> GameResource::GetOrCreate(AgentOpType type, bool fresh)
{
    const AgentOpType kind = KnownKind(type);
    ScopedLock lock(m_gameData->GetLock());
    if (Scoped<Operation> found = FindUnlocked(kind))
    {
        return found;
    }
    Scoped<Operation> operation = CreateOperation(kind, fresh);
    operation->SetPolicyHandler(m_policyHandler);
    m_operations.push_back(operation);
    // AddPolicy runs while the game data's lock is held, so code holding the handler's lock must
    // not call in here. Without a handler the operation is still listed, but has no policy.
    if (m_policyHandler)
    {
        m_policyHandler->AddPolicy(operation->GetPolicyKey(),
                                   MakeRef<Policy>(MakeRef<OperationMessage>(operation), kNoRepeatInterval));
    }
    return operation;
}

// The reference is meant for the duration of the call: a reader that keeps it would later read the
// data without the lock.
void GameResource::WithGameData(const std::function<void(const GameData&)>& reader)
{
    ScopedLock lock(m_gameData->GetLock());
    reader(*m_gameData);
}

bool GameResource::ApplyOperations(const Scoped<ServerData>& serverData, const std::vector<OperationLink>& operations)
{
    // With polling disabled nothing is taken over, not even the server data.
    if (m_pollingDisabled)
    {
        return false;
    }
    bool changed = ReplaceServerData(serverData);
    for (const OperationLink& link : operations)
    {
        // The Agent already runs the operations it lists, so they are created with fresh false.
        // The lock is not held across the loop; GetOrCreate takes it for each link.
        Scoped<Operation> operation = GetOrCreate(OperationTypeFromName(link.name), false);
        // The same URI again names the job as well: a job begun since runs there.
        changed = changed || operation->GetResponseUri() != link.uri;
        // This stays a statement of its own because the || above skips its right side once changed
        // is true, and the URI has to be stored regardless.
        operation->SetResponseUri(link.uri);
    }
    return changed;
}

bool GameResource::ReplaceServerData(const Scoped<ServerData>& serverData)
{
    ScopedLock lock(m_gameData->GetLock());
    return m_gameData->SetServerData(serverData);
}

// The setter stands first in the && so that false is stored too: going from true to false changes
// the data, yet returns false.
bool GameResource::SetInstalled(bool installed)
{
    ScopedLock lock(m_gameData->GetLock());
    return m_gameData->SetInstalled(installed) && installed;
}

bool GameResource::SetPlayable(bool playable)
{
    ScopedLock lock(m_gameData->GetLock());
    return m_gameData->SetPlayable(playable) && playable;
}

// The server data is read without a null check, so the game data has to hold a record even before
// the first reply.
bool GameResource::IsInstalled()
{
    ScopedLock lock(m_gameData->GetLock());
    return m_gameData->GetServerData()->installed;
}

bool GameResource::HasServerData()
{
    ScopedLock lock(m_gameData->GetLock());
    return m_gameData->GetServerData()->hasData;
}

bool GameResource::SetLink(const std::string& link)
{
    ScopedLock lock(m_gameData->GetLock());
    if (link == m_link)
    {
        return false;
    }
    m_link = link;
    return true;
}

// Returns a copy, since SetLink may replace the string on another thread.
std::string GameResource::GetLink()
{
    ScopedLock lock(m_gameData->GetLock());
    return m_link;
}

bool GameResource::TakeReadyPending() { return std::exchange(m_readyPending, false); }

// The count only grows, so a waiter that remembers it can tell a new error from the last one even
// when code and details are the same.
void GameResource::NoteDataError(int code, const std::map<std::string, std::string>& details)
{
    ScopedLock lock(m_gameData->GetLock());
    ++m_dataErrors.count;
    m_dataErrors.code = code;
    m_dataErrors.details = details;
}

GameResource::DataErrors GameResource::GetDataErrors()
{
    ScopedLock lock(m_gameData->GetLock());
    return m_dataErrors;
}

// Creates the install operation first if the game has none yet.
void GameResource::MakeInstallDue() { GetOrCreate(AGENTOP_INSTALL, true)->RunPolicyNow(); }

void GameResource::SetLocalRequestInfo(const Scoped<LocalRequestInfo>& info)
{
    {
        // The inner block releases the lock before MakeInstallDue, which takes the same lock again
        // through GetOrCreate.
        ScopedLock lock(m_gameData->GetLock());
        m_gameData->SetLocalRequest(info);
    }
    MakeInstallDue();
}

// An answer counts only when its key is present and its value differs from the stored one.
// RUN_AGAIN is the bit that makes the install due. A new expansionLevel alone leaves bits at 2, so
// it is stored and the install is not run.
void GameResource::ModifyLocalRequest(const ParsedData& answers)
{
    enum : int
    {
        RUN_AGAIN = 1,
        RECORDED = 2,
    };
    int bits = 0;
    {
        ScopedLock lock(m_gameData->GetLock());
        LocalRequestInfo& info = *m_gameData->GetLocalRequest();
        auto text = [&](const char* key, std::string& field, int changedBits) {
            std::string value;
            if (answers.GetString(key, value) && value != field)
            {
                field = value;
                bits |= changedBits;
            }
        };
        text("game_dir", info.gameFolder, RUN_AGAIN | RECORDED);
        bool flag = false;
        if (answers.GetBool("eula", flag) && flag != info.eulaAccepted)
        {
            info.eulaAccepted = flag;
            bits |= RUN_AGAIN;
        }
        int level = 0;
        if (answers.GetInt("expansionLevel", level) && level != info.expansionLevel)
        {
            info.expansionLevel = level;
            bits |= RECORDED;
        }
        text("authentication_key", info.authenticationKey, RUN_AGAIN);
        text("primary_language", info.primaryLanguage, RUN_AGAIN | RECORDED);
        std::string language;
        if (answers.GetString("add_language", language) &&
            std::find(info.languages.begin(), info.languages.end(), language) == info.languages.end())
        {
            info.languages.push_back(language);
            bits |= RUN_AGAIN | RECORDED;
        }
        // Adding comes before removing: with the list {A}, a reply that adds and removes B ends at
        // {A} again, but bits is 3 and the install runs. Removing a language that is not listed
        // changes nothing.
        if (answers.GetString("remove_language", language))
        {
            const auto end = std::remove(info.languages.begin(), info.languages.end(), language);
            if (end != info.languages.end())
            {
                info.languages.erase(end, info.languages.end());
                bits |= RUN_AGAIN | RECORDED;
            }
        }
        text("selected_locale", info.selectedLocale, RUN_AGAIN | RECORDED);
        text("selected_locale_audio", info.selectedAudioLocale, RUN_AGAIN | RECORDED);
        text("shortcut", info.shortcut, RUN_AGAIN | RECORDED);
        std::string codrel;
        // The disk path wins: when it is present, the torrent key is not even read. The same text
        // under the other key still counts as a change, because the install type differs.
        const bool disk = answers.GetString("codrel_path", codrel);
        if (disk || answers.GetString("codrel_torrent", codrel))
        {
            const InstallType type = disk ? INSTALL_TYPE_DISK : INSTALL_TYPE_TORRENT;
            if (codrel != info.codrelText || info.installType != type)
            {
                info.codrelText = codrel;
                info.installType = type;
                bits |= RUN_AGAIN | RECORDED;
            }
        }
        if (answers.GetBool("finalized", flag) && flag != info.finalized)
        {
            info.finalized = flag;
            bits |= RUN_AGAIN | RECORDED;
        }
    }
    bool force = false;
    // A false "force_interrupt" asks for nothing.
    if (bits == 0 && answers.GetBool("force_interrupt", force) && force)
    {
        bits |= RUN_AGAIN;
    }
    if ((bits & RUN_AGAIN) != 0)
    {
        MakeInstallDue();
    }
}

// Cancel is called on a copy of the list, with the game data's lock released. Exempt operations go
// on running.
void GameResource::CancelAllOperations()
{
    for (const Scoped<Operation>& operation : GetOperations())
    {
        if (!operation->IsCancelExempt())
        {
            (void)operation->Cancel();
        }
    }
}

void GameResource::CancelConflictingOperations(AgentOpType type)
{
    // Only an install or a game session displaces other work, and the backfill is what gives way;
    // for other types nothing is cancelled.
    if (type != AGENTOP_INSTALL && type != AGENTOP_EXECUTE)
    {
        return;
    }
    for (const Scoped<Operation>& operation : GetOperations())
    {
        if (operation->GetType() == AGENTOP_BACKFILL)
        {
            (void)operation->Cancel();
        }
    }
}
} // namespace Agent
