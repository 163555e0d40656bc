// The manifest's items, its queries, the server choice and the resolution of names.
#include "streaming/manifest/FileManifest.h"

#include "streaming/stats/DownloadStatistics.h"

#include "core/file/FileApi.h"
#include "core/file/InodeTable.h"
#include "core/text/RelativeName.h"
#include "core/text/String.h"
#include "core/text/TextEncoding.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace Halvorne::Streaming
{
using namespace Manifests;

namespace
{
// A directory made absolute with '/' separators and one trailing '/'.
std::string NormalizeDirectory(const char* directory)
{
    // An empty string stands for failure here; the directory listings take it as "nothing to
    // list".
    if (!directory)
    {
        return {};
    }
    char buffer[PATH_MAX];
    if (!File::MakeAbsolutePath(directory, buffer, sizeof buffer, false))
    {
        return {};
    }
    std::string out = buffer;
    for (char& c : out)
    {
        c = c == '\\' ? '/' : c;
    }
    // The closing '/' keeps prefix comparisons on whole folder names: "/d/a/" does not match
    // "/d/ab/x".
    if (out.empty() || out.back() != '/')
    {
        out += '/';
    }
    return out;
}

// Guards only the pointer below, while it is made or deleted, not the use of the manifest behind
// it.
std::mutex g_manifestLock;
FileManifest* g_manifest = nullptr;
} // namespace

i64 ManifestRandomNumberGenerator::Next(i64 n)
{
    if (n <= 0)
    {
        return 0;
    }
    // One draw covers ranges up to RAND_MAX, reduced by the remainder: a draw of 7 with n = 3
    // gives 1.
    if (n <= RAND_MAX)
    {
        return std::rand() % n;
    }
    // Two draws are combined for wider ranges. The cast to 64 bits comes before the shift, so the
    // upper draw loses no bits, and the unsigned remainder cannot be negative.
    const u64 wide = (static_cast<u64>(std::rand()) << 31) ^ static_cast<u64>(std::rand());
    return static_cast<i64>(wide % static_cast<u64>(n));
}

u64 CurrentTimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The reentrant form fills the local struct, so concurrent callers do not share the C
    // library's static one.
    gmtime_r(&now, &utc);
    // Whole minutes since midnight, scaled: 13:45:30 counts as 13 * 60 + 45 = 825 minutes.
    return static_cast<u64>(utc.tm_hour * 60 + utc.tm_min) * kNanosecondsPerMinute;
}

std::string MakeLocalPath(const std::string& base, const std::string& name)
{
    // The name is checked before it is joined, while it can still be told apart from the base; a
    // refused name gives an empty path.
    if (!File::IsSafeRelativeName(name))
    {
        return {};
    }
    std::string joined = base;
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\')
    {
        joined += '/';
    }
    joined += name;
    char buffer[PATH_MAX];
    // A joined path that would not fit the buffer with its terminator is refused before the call.
    if (joined.size() >= sizeof buffer || !File::MakeAbsolutePath(joined.c_str(), buffer, sizeof buffer, false))
    {
        return {};
    }
    std::string out = buffer;
    for (char& c : out)
    {
        c = c == '\\' ? '/' : c;
    }
    return out;
}

FileManifest::FileManifest()
    : m_servers(new URL::ServerList), m_random(std::make_unique<ManifestRandomNumberGenerator>())
{
    // This seeds the C library's generator for the whole process, so constructing a manifest also
    // restarts the sequence for other users of rand().
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

FileManifest::~FileManifest() = default;

// The lock is released on return, so the reference is used outside it. It stays valid only until
// DeleteManifest, which must therefore not run while another thread still works with the manifest.
FileManifest& GetManifest()
{
    std::lock_guard guard(g_manifestLock);
    if (!g_manifest)
    {
        g_manifest = new FileManifest;
    }
    return *g_manifest;
}

void DeleteManifest()
{
    std::lock_guard guard(g_manifestLock);
    delete g_manifest;
    g_manifest = nullptr;
}

bool ForEachFile(FileManifest::FileFunction function, void* userData)
{
    return GetManifest().ForEachFile(function, userData);
}

std::vector<ManifestFileInfo> ListFiles()
{
    return GetManifest().ListFiles();
}

std::vector<std::string> ListLocalPaths()
{
    return GetManifest().ListLocalPaths();
}

std::vector<std::string> ListFilesInDirectory(const char* directory)
{
    return GetManifest().ListFilesInDirectory(directory);
}

std::vector<std::string> ListDirectoriesBelow(const char* directory)
{
    return GetManifest().ListDirectoriesBelow(directory);
}

// A directory that cannot be made absolute leaves the base folder empty.
void FileManifest::SetBaseDirectory(const std::string& directory)
{
    m_baseDirectory = NormalizeDirectory(directory.c_str());
}

void FileManifest::SetRandom(std::unique_ptr<ManifestRandomNumberGenerator> random)
{
    // Null brings back the default generator, so m_random is never null and ChooseServer can call
    // it unchecked.
    m_random = random ? std::move(random) : std::make_unique<ManifestRandomNumberGenerator>();
}

u64 FileManifest::Now() const
{
    return m_timeOfDay ? m_timeOfDay() : CurrentTimeOfDay();
}

u32 FileManifest::FileId(const char* path)
{
    return Inode::InternPath(path);
}

// Drops what was read, but keeps the settings: base folder, random source, time source and retry
// delay. The server list also keeps the locations already added to it. Pointers to items handed
// out before are dangling afterwards.
void FileManifest::Clear()
{
    m_serverItems.clear();
    m_timeslots.clear();
    m_serverPaths.clear();
    m_parameters.clear();
    m_transports.clear();
    m_files.clear();
    m_digests.clear();
    m_digestText.clear();
    m_version = 0;
    m_download.Reset();
}

// The text is built on the first call and kept in m_digestText; later calls return it unchanged
// until it is emptied, as Clear does. Two digests give 32 + 1 + 32 = 65 characters.
std::string FileManifest::GetDigestText()
{
    if (m_digestText.empty())
    {
        for (const Hash::MD5Digest& digest : m_digests)
        {
            // 32 hexadecimal digits and the terminator.
            char hex[33];
            if (String::DigestToHex(digest.m_bytes, hex, sizeof hex))
            {
                if (!m_digestText.empty())
                {
                    m_digestText += ';';
                }
                m_digestText += hex;
            }
        }
    }
    return m_digestText;
}

void FileManifest::AddServerLocations()
{
    for (const auto& [name, server] : m_serverItems)
    {
        m_servers->AddServer(server.location.c_str());
    }
}

// Turns the names stored in items into paths and pointers once the items are in place, so an item
// may name one that was added after it. A missing name does not stop the walk: the remaining items
// are still resolved and the result is false at the end.
bool FileManifest::Resolve()
{
    bool resolved = true;
    AddServerLocations();
    for (auto& [id, file] : m_files)
    {
        if (file.size == 0)
        {
            continue;
        }
        // Emptied first, so that resolving again does not keep a path whose name is gone.
        file.remotePath.clear();
        if (!file.remotePathName.empty())
        {
            const auto found = m_serverPaths.find(file.remotePathName);
            if (found == m_serverPaths.end())
            {
                resolved = false;
            }
            else
            {
                file.remotePath = found->second.path;
            }
        }
        file.transport = nullptr;
        if (!file.transportName.empty())
        {
            const auto found = m_transports.find(file.transportName);
            if (found == m_transports.end())
            {
                // Below version 2 an unknown transport name is tolerated; the file just stays
                // without a transport. From version 2 on it fails the whole resolve.
                resolved = resolved && m_version < 2;
            }
            else if (!Transport::IsValidBlockFormat(found->second.format))
            {
                // Blocks without a size, or parts that would cut a block: unfetchable.
                resolved = false;
            }
            else
            {
                // Points into m_transports. Map nodes do not move when others are added, so the
                // pointer holds until that entry is erased or the map is cleared.
                file.transport = &found->second;
            }
        }
    }
    for (auto& [name, server] : m_serverItems)
    {
        for (const std::string& timeslotId : server.timeslotIds)
        {
            const auto found = m_timeslots.find(timeslotId);
            if (found == m_timeslots.end())
            {
                resolved = false;
            }
            else
            {
                server.AddTimeslot(found->second);
            }
        }
    }
    return resolved;
}

const FileItem* FileManifest::GetFile(u32 fileId) const
{
    const auto found = m_files.find(fileId);
    return found == m_files.end() ? nullptr : &found->second;
}

// Null both for an unknown id and for an enabled file, so null does not tell the two apart.
const FileItem* FileManifest::GetDisabledFile(u32 fileId) const
{
    const FileItem* file = GetFile(fileId);
    return file && !file->enabled ? file : nullptr;
}

// A weighted draw. Each server with a usage above 0 gets a slice as wide as that usage, and its
// bound is the running sum. Usages 30 and 70 give bounds 30 and 100: draw 29 takes the first
// server, draw 30 the second.
std::string FileManifest::ChooseServer(const std::vector<std::string>& validServers)
{
    // Read once, so that all servers are weighed at the same moment.
    const u64 now = Now();
    std::lock_guard guard(m_useLock);
    struct Candidate
    {
        ServerItem* server;
        i64 bound;
    };
    std::vector<Candidate> candidates;
    i64 sum = 0;
    const auto consider = [&](ServerItem& server) {
        const int usage = server.UsageAt(now);
        if (usage > 0)
        {
            sum += usage;
            candidates.push_back({&server, sum});
        }
    };
    // An empty list means that every server may serve the file, not that none may.
    if (validServers.empty())
    {
        for (auto& [name, server] : m_serverItems)
        {
            consider(server);
        }
    }
    else
    {
        for (const std::string& name : validServers)
        {
            // Names without a server item are passed over. A name listed twice gets two slices and
            // so twice the weight.
            if (const auto found = m_serverItems.find(name); found != m_serverItems.end())
            {
                consider(found->second);
            }
        }
    }
    // Returning here keeps the draw from being asked for a range of 0.
    if (candidates.empty())
    {
        return {};
    }
    const i64 draw = m_random->Next(sum);
    for (const Candidate& candidate : candidates)
    {
        if (candidate.bound > draw)
        {
            ++candidate.server->useCount;
            return candidate.server->location;
        }
    }
    // Reached only when a replaced generator answers outside its range; otherwise the last bound,
    // which equals the sum, lies above the draw.
    return {};
}

// Every call for an enabled file draws anew, so two calls may name different servers, and each
// successful draw raises a use count. The three parts are joined without separators, so location
// and remote path must bring their own '/'.
std::string FileManifest::GetFileURL(u32 fileId)
{
    const auto found = m_files.find(fileId);
    if (found == m_files.end() || !found->second.enabled)
    {
        return {};
    }
    const FileItem& file = found->second;
    const std::string server = ChooseServer(file.validServers);
    return server + file.remotePath + file.remoteName;
}

int FileManifest::GetMaxRetry(const std::string& url, u32 fileId) const
{
    const FileItem* file = GetFile(fileId);
    if (!file || !file->enabled)
    {
        return 10;
    }
    // The server is found again from the URL by its location, ignoring case. If several locations
    // match, the first in name order decides.
    for (const auto& [name, server] : m_serverItems)
    {
        if (StartsWithNoCase(url, server.location))
        {
            return server.maxretry;
        }
    }
    return 10;
}

void FileManifest::DeactivateServersFor(const std::string& url, u32 fileId)
{
    const FileItem* file = GetFile(fileId);
    if (!file || !file->enabled)
    {
        return;
    }
    std::lock_guard guard(m_useLock);
    // Unlike GetMaxRetry this does not stop at the first match: all servers whose location begins
    // the URL are switched off, except those whose candeactivate is not above 0.
    for (auto& [name, server] : m_serverItems)
    {
        if (server.candeactivate > 0 && StartsWithNoCase(url, server.location))
        {
            server.active = false;
        }
    }
}

int FileManifest::UseCount(const std::string& server) const
{
    std::lock_guard guard(m_useLock);
    const auto found = m_serverItems.find(server);
    return found == m_serverItems.end() ? 0 : found->second.useCount;
}

bool FileManifest::IsServerActive(const std::string& server) const
{
    std::lock_guard guard(m_useLock);
    const auto found = m_serverItems.find(server);
    return found != m_serverItems.end() && found->second.active;
}

bool FileManifest::ForEachFile(FileFunction function, void* userData)
{
    if (!function)
    {
        return false;
    }
    // The function must not remove the file it is given, because the loop still has to step on
    // from that map entry.
    for (auto& [id, file] : m_files)
    {
        if (!file.enabled || file.size == 0)
        {
            continue;
        }
        // Stored in the item rather than in a local, so that the pointer in info outlives this
        // call.
        file.remoteRelativePath = file.remotePath + file.remoteName;
        const ManifestFileInfo info{file.localPath.c_str(), file.remoteRelativePath.c_str(), file.flags,
                                    static_cast<u64>(file.size)};
        if (!function(userData, info))
        {
            return false;
        }
    }
    return true;
}

std::vector<ManifestFileInfo> FileManifest::ListFiles()
{
    std::vector<ManifestFileInfo> files;
    (void)ForEachFile(
        [](void* list, const ManifestFileInfo& info) {
            static_cast<std::vector<ManifestFileInfo>*>(list)->push_back(info);
            // Never ends the walk early, which is why the result of ForEachFile can be ignored
            // here.
            return true;
        },
        &files);
    return files;
}

std::vector<std::string> FileManifest::ListLocalPaths() const
{
    std::vector<std::string> paths;
    for (const auto& [id, file] : m_files)
    {
        if (file.enabled && file.size > 0)
        {
            paths.push_back(file.localPath);
        }
    }
    return paths;
}

std::vector<std::string> FileManifest::ListFilesInDirectory(const char* directory) const
{
    std::vector<std::string> names;
    const std::string folder = NormalizeDirectory(directory);
    if (folder.empty())
    {
        return names;
    }
    for (const auto& [id, file] : m_files)
    {
        const size_t slash = file.localPath.rfind('/');
        // The path up to and including its last '/' must equal the folder, so files in subfolders
        // are left out: for "/d/a/", "/d/a/x" matches and "/d/a/b/x" does not.
        if (file.enabled && file.size > 0 && slash != std::string::npos &&
            file.localPath.compare(0, slash + 1, folder) == 0)
        {
            names.push_back(file.name);
        }
    }
    return names;
}

std::vector<std::string> FileManifest::ListDirectoriesBelow(const char* directory) const
{
    std::vector<std::string> folders;
    const std::string folder = NormalizeDirectory(directory);
    if (folder.empty())
    {
        return folders;
    }
    std::set<std::string> seen;
    for (const auto& [id, file] : m_files)
    {
        if (!file.enabled || file.size == 0 || file.localPath.compare(0, folder.size(), folder) != 0)
        {
            continue;
        }
        const size_t slash = file.localPath.rfind('/');
        // A file directly in the folder has its last '/' at folder.size() - 1 and names no folder
        // below it.
        if (slash == std::string::npos || slash < folder.size())
        {
            continue;
        }
        // For "/d/a/" and "/d/a/b/c/x" the last '/' is at 8, so 4 characters from 5 on give
        // "b/c/". The folder "b/" between is listed only if it holds a file itself.
        std::string part = file.localPath.substr(folder.size(), slash + 1 - folder.size());
        // The set takes a copy, so the part can still be moved; the vector keeps the order in
        // which folders were first met.
        if (seen.insert(part).second)
        {
            folders.push_back(std::move(part));
        }
    }
    return folders;
}

const FileItem* FileManifest::FindFileByName(const char* name) const
{
    if (!name)
    {
        return nullptr;
    }
    for (const auto& [id, file] : m_files)
    {
        if (file.name == name)
        {
            // The first file of that name ends the search: if it is disabled the answer is null,
            // even if a later one is enabled.
            return file.enabled ? &file : nullptr;
        }
    }
    return nullptr;
}

const TransportItem* FileManifest::GetFileTransport(u32 fileId) const
{
    const FileItem* file = GetFile(fileId);
    return file ? file->transport : nullptr;
}

// Comma-separated: "b", the rate, then name, use count and active flag of each server used so far,
// as in "b,1500,s1,3,1".
std::string FileManifest::GetStatisticsText() const
{
    std::string text = "b," + std::to_string(GetDownloadRate());
    std::lock_guard guard(m_useLock);
    for (const auto& [name, server] : m_serverItems)
    {
        if (server.useCount > 0)
        {
            text += "," + name + "," + std::to_string(server.useCount) + "," + (server.active ? "1" : "0");
        }
    }
    return text;
}

void FileManifest::RemoveFile(u32 fileId)
{
    // Pointers to this item from GetFile or FindFileByName dangle afterwards; an unknown id
    // changes nothing.
    m_files.erase(fileId);
}

void FileManifest::SetFileEnabled(u32 fileId, bool enabled)
{
    if (const auto found = m_files.find(fileId); found != m_files.end())
    {
        found->second.enabled = enabled;
    }
}

// A file is enabled only if all of its own tags are in the list: tags "en" and "hd" against a list
// of just "en" disable it. A file without tags is always enabled. Earlier SetFileEnabled choices
// are overwritten.
void FileManifest::EnableFilesByTags(const std::vector<std::string>& tags)
{
    for (auto& [id, file] : m_files)
    {
        bool all = true;
        for (const std::string& tag : file.tags)
        {
            all = all && std::find(tags.begin(), tags.end(), tag) != tags.end();
        }
        file.enabled = all;
    }
}

const TransportItem* FileManifest::GetTransport(const std::string& name) const
{
    const auto found = m_transports.find(name);
    return found == m_transports.end() ? nullptr : &found->second;
}

// A missing parameter and one with an empty value look the same to the caller.
std::string FileManifest::GetParameter(const std::string& name) const
{
    const auto found = m_parameters.find(name);
    return found == m_parameters.end() ? std::string() : found->second.value;
}

void FileManifest::SetParameter(const std::string& name, const std::string& value)
{
    ParameterItem item(name);
    item.value = value;
    m_parameters.insert_or_assign(name, std::move(item));
}

void FileManifest::SetParameter(const std::string& name, int value)
{
    SetParameter(name, std::to_string(value));
}

// Resolve copies the path into the files, so those already resolved keep the old one until Resolve
// runs again.
void FileManifest::SetServerPath(const std::string& name, const std::string& path)
{
    ServerPathItem item(name);
    item.path = path;
    m_serverPaths.insert_or_assign(name, std::move(item));
}

void FileManifest::SetTransport(const std::string& name, const TransportItem& item)
{
    // An existing entry is overwritten in place, so files already bound to it see the new values
    // without another Resolve.
    m_transports.insert_or_assign(name, item);
}

// A transport or server path with the same name as the file is taken as its own, so these must be
// added before the file. Only the names are set here; Resolve turns them into the pointer and the
// path.
void FileManifest::AddFile(u32 fileId, const FileItem& item)
{
    FileItem copy = item;
    if (m_transports.count(item.name) != 0)
    {
        copy.transportName = item.name;
    }
    if (m_serverPaths.count(item.name) != 0)
    {
        copy.remotePathName = item.name;
    }
    m_files.insert_or_assign(fileId, std::move(copy));
}

void FileManifest::SetFileTransportName(const char* path, const std::string& name)
{
    // Only the name changes; the file keeps its present transport until Resolve runs. A path the
    // manifest does not hold is ignored.
    if (const auto found = m_files.find(FileId(path)); found != m_files.end())
    {
        found->second.transportName = name;
    }
}

void FileManifest::SetFilePathName(const char* path, const std::string& name)
{
    if (const auto found = m_files.find(FileId(path)); found != m_files.end())
    {
        found->second.remotePathName = name;
    }
}

void FileManifest::AddServer(const std::string& name, const ServerItem& item)
{
    // Replaces the whole item, so use count and active flag become those of the one passed in. Its
    // timeslot ids are looked up only by Resolve.
    m_serverItems.insert_or_assign(name, item);
    m_servers->AddServer(item.location.c_str());
}
} // namespace Halvorne::Streaming
