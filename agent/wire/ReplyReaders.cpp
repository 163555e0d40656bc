/*
 * Translates parsed Agent replies into the records the client keeps. Track is the core of the game
 * data and progress readers: it compares a member with the stored field and raises a changed flag
 * shared by the whole record. The form readers work the other way and reset a section before they
 * fill it, so nothing of an earlier form survives in a section they read. Game links, operation
 * URIs and request paths pass IsSafeRequestPath before they are handed on.
 */
#include "agent/wire/ReplyReaders.h"

#include "agent/wire/RequestPath.h"

namespace Agent
{
namespace
{
// Reads one member into a scratch value and takes it when it differs from field.
template <typename T, typename Reader>
void Track(const json::Object& object, const char* name, T& field, bool& changed, Reader read)
{
    // The array and map readers empty their target before they can still fail, so they work on
    // scratch and the field keeps its old value. An empty JSON array is a successful read: it
    // empties a filled field and counts as a change, while a non-empty array without one usable
    // item changes nothing.
    T scratch{};
    if (read(object, name, scratch) && !(scratch == field))
    {
        field = std::move(scratch);
        changed = true;
    }
}

void TrackUpdateMethod(const json::Object& object, ServerData& record, bool& changed)
{
    std::string text;
    if (Read::String(object, "update_method", text))
    {
        // Methods are compared, not texts, so two texts that map to the same method are no change.
        // A text mapped to UPDATE_METHOD_UNKNOWN is stored like any other.
        const UpdateMethod method = UpdateMethodFromText(text);
        if (method != record.updateMethod)
        {
            record.updateMethod = method;
            changed = true;
        }
    }
}

bool TrackServerData(const json::Object& o, ServerData& r)
{
    // One flag runs through all the calls and is only ever raised, so a later unchanged member
    // cannot hide an earlier change.
    bool changed = false;
    Track(o, "install_dir", r.installFolder, changed, Read::String);
    Track(o, "local_version", r.localVersion, changed, Read::String);
    Track(o, "current_version", r.currentVersion, changed, Read::Int);
    Track(o, "selected_locale", r.selectedLocale, changed, Read::String);
    Track(o, "supports_multibox", r.supportsMultibox, changed, Read::Bool);
    Track(o, "display_locales", r.displayLocales, changed, Read::StringArray);
    Track(o, "installed_locales", r.installedLocales, changed, Read::StringArray);
    Track(o, "playable", r.playable, changed, Read::Bool);
    Track(o, "needs_rebase", r.needsRebase, changed, Read::Bool);
    Track(o, "last_played", r.lastPlayed, changed, Read::Int64);
    Track(o, "background_download_available", r.backgroundDownloadAvailable, changed, Read::Bool);
    Track(o, "background_download_complete", r.backgroundDownloadComplete, changed, Read::Bool);
    Track(o, "update_progress", r.updateProgress, changed, Read::Double);
    Track(o, "download_complete", r.downloadComplete, changed, Read::Bool);
    Track(o, "patch_application_complete", r.patchApplicationComplete, changed, Read::Bool);
    TrackUpdateMethod(o, r, changed);
    return changed;
}

// A form section: absent resets it and counts as read; present it must be an object.
const json::Object* Section(const json::Object& form, const char* name, bool& ok)
{
    const json::UnknownElement* element = form.Find(name);
    // ok and the result answer different questions: an absent section gives true and null, an
    // object gives true and a pointer, and a member of another type gives false and null.
    ok = element == nullptr || element->IsObject();
    return element != nullptr ? element->GetIfObject() : nullptr;
}

bool ReadEula(const json::Object& form, FormEula& out)
{
    bool ok;
    const json::Object* s = Section(form, "eula", ok);
    // Reset before the null test, so an absent section also loses its earlier values. The members
    // are optional, and those not read keep their defaults.
    out = FormEula{};
    if (s != nullptr)
    {
        (void)Read::String(*s, "url", out.url);
        (void)Read::Bool(*s, "eula", out.eula);
        (void)Read::Int(*s, "error", out.error);
    }
    return ok;
}

bool ReadCodrel(const json::Object& form, FormCodrel& out)
{
    bool ok;
    const json::Object* s = Section(form, "codrel_path", ok);
    out = FormCodrel{};
    if (s != nullptr)
    {
        (void)Read::Int(*s, "error", out.error);
        (void)Read::String(*s, "codrel_path", out.codrelPath);
        (void)Read::String(*s, "codrel_dir", out.codrelFolder);
        (void)Read::String(*s, "codrel_torrent", out.codrelTorrent);
    }
    return ok;
}

bool ReadGameFolder(const json::Object& form, FormGameFolder& out)
{
    bool ok;
    const json::Object* s = Section(form, "game_dir", ok);
    out = FormGameFolder{};
    if (s == nullptr)
    {
        return ok;
    }
    // The one member a present section cannot do without: lacking it, the whole form is refused,
    // with this section already reset.
    if (!Read::Int64(*s, "required_space", out.requiredSpace))
    {
        return false;
    }
    (void)Read::String(*s, "default", out.defaultFolder);
    (void)Read::String(*s, "dirname", out.folderName);
    (void)Read::String(*s, "game_dir", out.gameFolder);
    (void)Read::Bool(*s, "replace_install", out.replaceInstall);
    (void)Read::Int(*s, "warning", out.warning);
    (void)Read::Int(*s, "error", out.error);
    return true;
}

bool ReadLanguage(const json::Object& form, FormLanguage& out)
{
    bool ok;
    const json::Object* s = Section(form, "language", ok);
    out = FormLanguage{};
    if (s == nullptr)
    {
        return ok;
    }
    // Required once the section is present. An empty list passes, but one with items and no text
    // among them fails.
    if (!Read::StringArray(*s, "list", out.availableLanguages))
    {
        return false;
    }
    (void)Read::StringArray(*s, "default", out.defaultLanguages);
    (void)Read::StringArray(*s, "language", out.languages);
    (void)Read::Int(*s, "error", out.error);
    return true;
}

bool ReadAuthentication(const json::Object& form, FormAuthentication& out)
{
    bool ok;
    const json::Object* s = Section(form, "authentication_key", ok);
    out = FormAuthentication{};
    if (s != nullptr)
    {
        (void)Read::StringArray(*s, "url", out.urls);
        (void)Read::String(*s, "authentication_key", out.authenticationKey);
        (void)Read::Int(*s, "error", out.error);
    }
    return ok;
}
} // namespace

Scoped<ServerData> ParseServerData(const ParsedData& data)
{
    Scoped<ServerData> record = MakeRef<ServerData>();
    // Kept because TrackServerData stores UPDATE_METHOD_UNKNOWN for an unlisted text, and the
    // default then has to be put back below.
    const UpdateMethod fresh = record->updateMethod;
    TrackServerData(data.Object(), *record);
    // On a fresh record an unlisted text leaves the method as it was.
    std::string text;
    if (data.GetString("update_method", text) && UpdateMethodFromText(text) == UPDATE_METHOD_UNKNOWN)
    {
        record->updateMethod = fresh;
    }
    return record;
}

// Has no step that restores the method as ParseServerData does, so an update_method mapped to
// UPDATE_METHOD_UNKNOWN replaces a known one here and counts as a change.
bool ParseGameData(const ParsedData& data, ServerData& record)
{
    return TrackServerData(data.Object(), record);
}

bool ParseInstallProgress(const ParsedData& data, InstallProgressInfo& r)
{
    // Has to come before error is tracked. With error at 5 and a reply of 0, previousError becomes
    // 5 and error 0; a further reply of 0 brings both to 0. This copy is not counted as a change.
    r.previousError = r.error;
    const json::Object& o = data.Object();
    bool changed = false;
    Track(o, "state", r.state, changed, Read::Int);
    Track(o, "error", r.error, changed, Read::Int);
    Track(o, "error_details", r.errorDetails, changed, Read::StringMap);
    Track(o, "progress", r.progress, changed, Read::Double);
    Track(o, "playable_progress", r.playableProgress, changed, Read::Double);
    Track(o, "time_playable", r.timeUntilPlayable, changed, Read::Int);
    Track(o, "time_complete", r.timeUntilComplete, changed, Read::Int);
    Track(o, "download_rate", r.downloadRate, changed, Read::Int);
    Track(o, "download_remaining", r.downloadRemaining, changed, Read::Int64);
    Track(o, "error_message", r.errorMessage, changed, Read::String);
    Track(o, "thresholds", r.thresholds, changed, Read::DoubleArray);
    Track(o, "paused", r.paused, changed, Read::Bool);
    Track(o, "update_applied", r.updateApplied, changed, Read::Bool);
    Track(o, "critical_update", r.criticalUpdate, changed, Read::Bool);
    Track(o, "size", r.size, changed, Read::Int64);
    Track(o, "download_total", r.downloadTotals, changed, Read::Int64Array);
    Track(o, "download_current", r.downloadValues, changed, Read::Int64Array);
    Track(o, "update_total", r.updateTotals, changed, Read::Int64Array);
    Track(o, "update_current", r.updateValues, changed, Read::Int64Array);
    return changed;
}

bool ParseInstallForm(const ParsedData& data, InstallForm& form)
{
    const json::Object* object = data.GetObject("form");
    if (object == nullptr)
    {
        return false;
    }
    // The chain stops at the first failure, and the sections before it already hold the new reply,
    // so after false the form can be a mixture of old and new.
    if (!ReadEula(*object, form.eula) || !ReadCodrel(*object, form.codrel) ||
        !ReadGameFolder(*object, form.gameFolder) || !ReadLanguage(*object, form.language) ||
        !ReadAuthentication(*object, form.authentication))
    {
        return false;
    }
    // Read::Bool leaves its target alone when the member is absent, so without this a form once
    // finalized would stay so.
    form.finalized = false;
    (void)Read::Bool(*object, "finalized", form.finalized);
    return true;
}

bool ParseGameSession(const json::Object& object, GameSession& session)
{
    if (!Read::Int(object, "pid", session.pid))
    {
        return false;
    }
    (void)Read::String(object, "launch_path", session.launchPath);
    // The reply gives the arguments as one text, which becomes a single entry and is not split:
    // "-a -b" stays one argument. An absent member leaves the list empty, whereas launchPath keeps
    // its value.
    std::string arguments;
    session.launchArguments.clear();
    if (Read::String(object, "launch_arguments", arguments))
    {
        session.launchArguments.push_back(arguments);
    }
    return true;
}

std::vector<Scoped<GameSession>> ParseGameSessions(const ParsedData& data)
{
    std::vector<Scoped<GameSession>> sessions;
    for (const json::Member& member : data.Object())
    {
        const json::Object* object = member.element.GetIfObject();
        if (object == nullptr)
        {
            continue;
        }
        Scoped<GameSession> session = MakeRef<GameSession>();
        if (ParseGameSession(*object, *session) && session->pid > 0)
        {
            sessions.push_back(std::move(session));
        }
    }
    return sessions;
}

bool ParseSystemRequirements(const json::Object& object, SystemRequirements& out)
{
    // Each is read in a statement of its own: in one && expression a missing os would keep memory
    // and cpu from being read.
    const bool os = Read::String(object, "os", out.os);
    const bool memory = Read::String(object, "memory", out.memory);
    const bool cpu = Read::String(object, "cpu", out.cpu);
    return os && memory && cpu;
}

std::vector<GameListEntry> ParseGameList(const ParsedData& data)
{
    std::vector<GameListEntry> games;
    // Names() holds each name once, so a repeated uid gives one entry. A member that is no object
    // is still listed, with an empty link.
    for (const std::string& uid : data.Names())
    {
        if (uid == "client")
        {
            continue;
        }
        GameListEntry entry{uid, {}};
        if (const json::Object* game = data.GetObject(uid))
        {
            std::string link;
            if (Read::String(*game, "link", link) && IsSafeRequestPath(link))
            {
                entry.link = link;
            }
        }
        games.push_back(std::move(entry));
    }
    return games;
}

std::vector<OperationLink> ParseOperationLinks(const ParsedData& data)
{
    std::vector<OperationLink> links;
    const json::UnknownElement* element = data.Object().Find("operations");
    const json::Array* array = element != nullptr ? element->GetIfArray() : nullptr;
    if (array == nullptr)
    {
        return links;
    }
    for (const json::UnknownElement& item : *array)
    {
        const json::Object* entry = item.GetIfObject();
        // Emptiness has to be ruled out before begin() is dereferenced below.
        if (entry == nullptr || entry->Empty())
        {
            continue;
        }
        // Just the first member counts; others in the same entry are passed over.
        const json::Member& member = *entry->begin();
        const json::String* uri = member.element.GetIfString();
        if (uri != nullptr && IsSafeRequestPath(*uri))
        {
            links.push_back({member.name, *uri});
        }
    }
    return links;
}

bool GetRequestPath(const ParsedData& data, const std::string& name, std::string& out)
{
    // Read into a local first, so out keeps its value when the text is refused.
    std::string text;
    if (!data.GetString(name, text) || !IsSafeRequestPath(text))
    {
        return false;
    }
    out = std::move(text);
    return true;
}
} // namespace Agent
