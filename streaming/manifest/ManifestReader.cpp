// Reading manifests: local files and downloads, the line parser, nested manifests and
// the checks on what a manifest may say.
#include "streaming/manifest/FileManifest.h"

#include "streaming/transport/BlockLayout.h"
#include "streaming/transport/Transport.h"
#include "streaming/transport/TransportSettings.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/net/MultiServerURL.h"
#include "core/thread/Thread.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Halvorne::Streaming
{
using namespace Manifests;

namespace
{
constexpr const char* kParser = "ManifestInfo::ReadDirectFileFromBuffer";

bool IsUrl(const std::string& source)
{
    return StartsWithNoCase(source, "http://");
}

bool IsTrimmed(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Both loops stop where begin and end meet, so blank text gives an empty string and end[-1] stays
// inside the range.
std::string Trim(const char* begin, const char* end)
{
    while (begin < end && IsTrimmed(*begin))
    {
        ++begin;
    }
    while (end > begin && IsTrimmed(end[-1]))
    {
        --end;
    }
    return std::string(begin, end);
}

void PushStreamingError(int code, const std::string& text, int facility = Debug::FACILITY_STREAMING)
{
    Debug::PushError(code, text.c_str(), facility);
}

// A manifest longer than any content server holds is refused as it stands, not read.
void PushTooLarge(const char* where, const char* path)
{
    char text[1024];
    // snprintf cuts a path that does not fit the buffer, so the message may end early.
    std::snprintf(text, sizeof text, "%s - Manifest larger than %u bytes: %s", where,
                  static_cast<unsigned>(System_Streaming::kMaxManifestBytes), path);
    PushStreamingError(0, text);
}

// Keeps a source on the list of those being read for a scope.
class ReadingScope
{
public:
    // The destructor takes the entry off on every way out of the scope, a thrown bad_alloc
    // included, so m_reading matches the manifests open at that moment. It removes the last entry,
    // which is right as long as scopes nest.
    ReadingScope(std::vector<std::string>& reading, std::string source) : m_reading(reading)
    {
        m_reading.push_back(std::move(source));
    }
    ~ReadingScope() { m_reading.pop_back(); }
    // A copy would pop a second entry, one that belongs to an outer manifest.
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    std::vector<std::string>& m_reading;
};
} // namespace

// The item that key lines currently fill; current points into the manifest's containers and owns
// nothing. ParseText makes a new state for each text, so a nested manifest starts with no open
// item, and the outer one continues with its own item afterwards.
struct FileManifest::ParseState
{
    ManifestItem* current = nullptr;
    bool serverCurrent = false;
};

// Compares the data with the digest that the file name carries after its last dash. A name without
// one passes with a warning, as there is nothing to compare.
bool ValidateMD5(const char* name, const void* data, size_t length)
{
    const char* last = name;
    for (const char* p = name; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
        {
            last = p + 1;
        }
    }
    // The search covers the last path component alone: in "a-b/list.txt" the dash of the folder
    // does not count. Text may follow the digest, since the suffix needs only the minimum length.
    const char* dash = std::strrchr(last, '-');
    if (dash && std::strlen(dash + 1) >= Transport::kDigestTextSize && length <= UINT32_MAX)
    {
        u8 expected[16];
        Transport::DecodeHexDigest(expected, dash + 1);
        u8 actual[16];
        Hash::MD5(actual, data, static_cast<u32>(length));
        return std::memcmp(expected, actual, sizeof actual) == 0;
    }
    char text[1024];
    std::snprintf(text, sizeof text, "%s - Warning, failed to find MD5 from %s", "ValidateMD5", name);
    PushStreamingError(0, text);
    return true;
}

// The base folder and the source are joined without adding a separator, so the base must end in
// one: "/data/" and "a.txt" give "/data/a.txt".
std::string FileManifest::AbsoluteSource(const std::string& source) const
{
    if (IsUrl(source) || source.empty())
    {
        return source;
    }
    // Relative to the base folder, never to the process's working directory; one
    // spelling per file, so that a loop is seen whatever the spelling.
    std::string joined = source[0] == '/' || m_baseDirectory.empty() ? source : m_baseDirectory + source;
    char buffer[PATH_MAX];
    // When no absolute form can be made, the joined spelling is used, and the loop check in
    // ReadSource then compares that one.
    if (joined.size() >= sizeof buffer || !File::MakeAbsolutePath(joined.c_str(), buffer, sizeof buffer, false))
    {
        return joined;
    }
    return buffer;
}

bool FileManifest::Load(const char* source, const char* directory, bool fromCache)
{
    // The folder has to be set before reading: AbsoluteSource resolves relative sources against it
    // and CreateItem builds the local file paths from it.
    if (directory)
    {
        SetBaseDirectory(directory);
    }
    // A null source is a success here, a way to set the folder alone, whereas ReadManifest fails
    // on it.
    if (!source)
    {
        return true;
    }
    // Resolve runs once, after the outermost source and the manifests nested in it have been read,
    // and is skipped when reading failed.
    const bool read = ReadManifest(source) && Resolve();
    if (read && fromCache)
    {
        m_loadedFromCache = true;
    }
    return read;
}

bool FileManifest::ReadManifest(const char* source)
{
    if (!source)
    {
        return false;
    }
    try
    {
        return ReadSource(AbsoluteSource(source));
    }
    catch (const std::bad_alloc&)
    {
        PushStreamingError(8, "FileManifest::ReadManifest - Out of memory");
        return false;
    }
}

bool FileManifest::ReadSource(const std::string& source)
{
    // m_reading holds one entry per manifest being read, so its size is the nesting depth.
    if (static_cast<int>(m_reading.size()) >= kMaxNesting)
    {
        PushStreamingError(0, "FileManifest::ReadManifest - Manifests nested too deeply: " + source);
        return false;
    }
    // Catches A naming B naming A. A source that has been read to its end is off the list, so
    // naming it twice in a row is allowed.
    if (std::find(m_reading.begin(), m_reading.end(), source) != m_reading.end())
    {
        PushStreamingError(0, "FileManifest::ReadManifest - Manifest already being read: " + source);
        return false;
    }
    // Holds at any depth below a download, since m_downloadedDepth stays above 0 until the
    // outermost downloaded manifest is parsed.
    if (m_downloadedDepth > 0 && !IsUrl(source))
    {
        PushStreamingError(0, "FileManifest::ReadManifest - A downloaded manifest may not read a local file: " + source);
        return false;
    }
    ReadingScope scope(m_reading, source);
    if (IsUrl(source))
    {
        URL::MultiServerURL location(source.c_str());
        return ReadIndirectFile(location.Servers(), location.Path().c_str());
    }
    return ReadDirectFile(source.c_str());
}

bool FileManifest::ReadDirectFile(const char* path)
{
    File::File* file = nullptr;
    char* text = nullptr;
    u32 length = 0;
    bool loaded = false;
    bool tooLarge = false;
    if (File::Open(path, File::OPEN_READ | File::OPEN_READ_ALT | File::OPEN_EXISTING, &file))
    {
        File::FileInfo info{};
        const bool known = File::GetFileInfo(file, &info);
        // No read is needed: text stays null and length 0, and the parser below gets "". If the
        // size could not be found out, the file is read and its length checked afterwards.
        if (known && info.size == 0)
        {
            loaded = true; // an empty manifest
        }
        else if (known && info.size > System_Streaming::kMaxManifestBytes)
        {
            tooLarge = true;
        }
        else
        {
            loaded = File::ReadWholeFile(file, &text, &length);
            // A file that grew since it was measured.
            tooLarge = loaded && length > System_Streaming::kMaxManifestBytes;
        }
        File::Close(file);
    }
    if (tooLarge)
    {
        // text is null if the size check already refused the file, which std::free accepts.
        std::free(text);
        PushTooLarge("Manifests::ReadDirectFile", path);
        return false;
    }
    if (!loaded)
    {
        PushStreamingError(0, "Manifests::ReadDirectFile - LoadFile failed");
        return false;
    }
    // The buffer belongs to this method and is freed right after parsing, so the parser must not
    // keep pointers into it.
    const bool parsed = ReadDirectFileFromBuffer(text ? text : "", length);
    std::free(text);
    if (!parsed)
    {
        PushStreamingError(0, "Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
    }
    return parsed;
}

// Downloads into the shared m_download, checks the MD5 of the name and parses the body. Failed
// transfers and wrong digests are tried again, up to kDownloadAttempts in all; a cancel or a body
// that is too large ends the attempts at once.
bool FileManifest::ReadIndirectFile(URL::ServerList* servers, const char* path)
{
    System_Streaming::HttpCallback& download = m_download;
    // A wait begins: time streaming spent idle before it is no silence of the servers.
    RestartStreamingSilence();
    // A stop that came before the wait returns without starting a download and without pushing an
    // error.
    if (download.Canceled())
    {
        return false;
    }
    download.Reset();
    unsigned delay = m_retryDelayMs;
    bool succeeded = false;
    for (int attempt = 0; attempt < kDownloadAttempts && !succeeded; ++attempt)
    {
        if (Transport::DownloadFromServers(servers, path, &download, 1000))
        {
            download.WaitDone();
            char text[1024];
            // Asked before the status, so that a stopped transfer is reported as canceled and not
            // retried as a failed one.
            if (download.Canceled())
            {
                PushStreamingError(0, "FileManifest::ReadIndirectFile - DownloadURL canceled");
                return false;
            }
            if (download.TooLarge())
            {
                // Not a manifest: another try would bring the same.
                PushTooLarge("FileManifest::ReadIndirectFile", path);
                return false;
            }
            if (download.Status() != URL::DOWNLOAD_SUCCESS)
            {
                std::snprintf(text, sizeof text, "%s - HTTP Download failed for %s. Error Code: %d", "ReadIndirectFile",
                              path, static_cast<int>(download.Status()));
                PushStreamingError(download.Status(), text, Debug::FACILITY_STREAMING_TRANSPORT);
            }
            else if (ValidateMD5(path, download.Body().data(), download.Body().size()))
            {
                succeeded = true;
                break;
            }
            else
            {
                std::snprintf(text, sizeof text, "%s - MD5 validation failed for %s", "ReadIndirectFile", path);
                PushStreamingError(0, text);
            }
        }
        // Drops what the failed attempt brought. The status is still needed, by the next test and
        // by the report after the loop.
        download.ResetBody();
        if (download.Status() == URL::DOWNLOAD_TIMED_OUT)
        {
            // A timeout doubles the time allowed to the next attempt; other failures leave it as
            // it is.
            download.SetTimeoutMs(download.TimeoutMs() * 2);
        }
        // No pause follows the last attempt. Between attempts the pause doubles: a first delay of
        // d is followed by 2d, then 4d.
        if (attempt + 1 < kDownloadAttempts)
        {
            // In slices: a stop does not wait out the pause.
            for (unsigned slept = 0; slept < delay && !download.Canceled(); slept += kRetrySliceMs)
            {
                // The last slice is cut to what remains: a delay of 250 in slices of 100 sleeps
                // 100, 100 and 50.
                Thread::Sleep(std::min(kRetrySliceMs, delay - slept));
            }
            if (download.Canceled())
            {
                PushStreamingError(0, "FileManifest::ReadIndirectFile - DownloadURL canceled");
                return false;
            }
            delay *= 2;
        }
    }
    if (!succeeded)
    {
        // A success status here means that the last transfer arrived but its body was not
        // accepted, as after a failed MD5 check.
        if (download.Status() == URL::DOWNLOAD_SUCCESS)
        {
            PushStreamingError(0, "FileManifest::ReadIndirectFile - DownloadURL failed with no error");
        }
        else
        {
            PushStreamingError(download.Status(), std::string("FileManifest::ReadIndirectFile - DownloadURL failed - ") + path);
        }
        return false;
    }
    // A nested download reuses the callback: parse a copy.
    const std::string body = download.Body();
    // A counter and not a flag: when a nested download ends it drops from 2 to 1, and the rest of
    // the outer downloaded manifest is still held to the rules for downloads.
    ++m_downloadedDepth;
    const bool parsed = ReadDirectFileFromBuffer(body.data(), body.size());
    --m_downloadedDepth;
    return parsed;
}

// Ending bad_alloc here lets the callers finish their work: ReadDirectFile frees its buffer and
// ReadIndirectFile counts m_downloadedDepth down again.
bool FileManifest::ReadDirectFileFromBuffer(const char* text, size_t length)
{
    try
    {
        return ParseText(text, length);
    }
    catch (const std::bad_alloc&)
    {
        PushStreamingError(8, std::string(kParser) + " - Out of memory");
        return false;
    }
}

bool FileManifest::ParseText(const char* text, size_t length)
{
    if (length > UINT32_MAX)
    {
        PushStreamingError(0, std::string(kParser) + " - Manifest too large");
        return false;
    }
    // Added before parsing, so a manifest's digest comes ahead of those of the manifests it names,
    // and a text that then fails to parse has left its digest too.
    m_digests.push_back(Hash::MD5Value(text, static_cast<u32>(length)));
    m_digestText.clear();
    ParseState state;
    const char* p = text;
    const char* end = text + length;
    // A null character ends the text even when length goes further.
    while (p < end && *p != '\0')
    {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\0' && *lineEnd != '\r' && *lineEnd != '\n')
        {
            ++lineEnd;
        }
        const char* firstEqual = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(lineEnd - p)));
        if (!firstEqual)
        {
            // Blank lines are passed over, but a line with other text and no '=' fails the whole
            // manifest.
            if (!Trim(p, lineEnd).empty())
            {
                PushStreamingError(0, std::string(kParser) + " - GetItemTag failed");
                return false;
            }
        }
        else
        {
            // The tag ends at the first '=' and the value starts after the last one, so "a=b=c"
            // gives tag "a" and value "c".
            const char* lastEqual = firstEqual;
            for (const char* q = firstEqual; q < lineEnd; ++q)
            {
                lastEqual = *q == '=' ? q : lastEqual;
            }
            if (!ParseLine(state, Trim(p, firstEqual), Trim(lastEqual + 1, lineEnd)))
            {
                return false;
            }
        }
        p = lineEnd;
        while (p < end && (*p == '\r' || *p == '\n'))
        {
            ++p;
        }
    }
    return true;
}

// The order of the tests decides what a line means: version and the two manifest tags come first
// whatever item is open, then the keys of the open item, then the sections. After "server=a",
// "location=x" fills the server, while "file=y" is unknown to it and opens a file.
bool FileManifest::ParseLine(ParseState& state, const std::string& tag, const std::string& value)
{
    const auto is = [&tag](const char* name) { return IsKey(tag, name); };
    if (is("version"))
    {
        i64 version = 0;
        if (!ParseNumber(value, INT_MIN, INT_MAX, version))
        {
            PushStreamingError(0, std::string(kParser) + " - Invalid value: " + tag + "=" + value);
            return false;
        }
        m_version = static_cast<int>(version);
        // Version 1 stops the read without an error of its own; other numbers are stored and
        // accepted.
        return m_version != 1;
    }
    if (is("manifest"))
    {
        if (!ReadManifest(value.c_str()))
        {
            PushStreamingError(0, std::string(kParser) + " - manifest tag failed");
            return false;
        }
        return true;
    }
    if (is("manifest_partial"))
    {
        if (!ReadPartial(value))
        {
            PushStreamingError(0, std::string(kParser) + " - manifest_partial tag failed");
            return false;
        }
        return true;
    }
    if (state.current)
    {
        const KeyResult result = state.current->ParseKey(tag, value);
        // The counterpart for servers of the rule in ReadSource. ParseKey has stored the location
        // by now, so it is the failed read that keeps it from being used.
        if (result == KEY_ACCEPTED && state.serverCurrent && is("location") && m_downloadedDepth > 0 &&
            StartsWithNoCase(value, "file://"))
        {
            PushStreamingError(0, std::string(kParser) + " - A downloaded manifest may not name a local server: " + value);
            return false;
        }
        if (result == KEY_ACCEPTED)
        {
            return true;
        }
        // Must end here: falling through would treat a known key with a bad value as a section and
        // carry on.
        if (result == KEY_REFUSED)
        {
            PushStreamingError(0, std::string(kParser) + " - Invalid value: " + tag + "=" + value);
            return false;
        }
    }
    return CreateItem(state, tag, value);
}

bool FileManifest::CreateItem(ParseState& state, const std::string& section, const std::string& name)
{
    const auto is = [&section](const char* name) { return IsKey(section, name); };
    // Closing the open item first means that the keys after an unknown section do not end up in
    // the item before it.
    state.current = nullptr;
    state.serverCurrent = false;
    if (is("file"))
    {
        const std::string localPath = MakeLocalPath(m_baseDirectory, name);
        const u32 id = localPath.empty() ? 0 : FileId(localPath.c_str());
        // Files are keyed by the id of their local path, with 0 standing for no id, so a name that
        // yields no path or the id 0 is refused.
        if (id == 0)
        {
            PushStreamingError(0, std::string(kParser) + " - Invalid file name: " + name);
            return false;
        }
        FileItem item(name);
        item.localPath = localPath;
        // A section that names an existing entry replaces it with a fresh item, so keys from the
        // earlier one are not merged in. The same holds for the sections below.
        state.current = &m_files.insert_or_assign(id, std::move(item)).first->second;
    }
    else if (is("server"))
    {
        state.current = &m_serverItems.insert_or_assign(name, ServerItem(name)).first->second;
        state.serverCurrent = true;
    }
    else if (is("serverpath"))
    {
        state.current = &m_serverPaths.insert_or_assign(name, ServerPathItem(name)).first->second;
    }
    else if (is("timeslot"))
    {
        state.current = &m_timeslots.insert_or_assign(name, TimeslotItem(name)).first->second;
    }
    else if (is("transport"))
    {
        state.current = &m_transports.insert_or_assign(name, TransportItem(name)).first->second;
    }
    else if (is("parameter"))
    {
        state.current = &m_parameters.insert_or_assign(name, ParameterItem(name)).first->second;
    }
    else
    {
        // Reported, yet the method still returns true: an unknown section or key does not fail the
        // manifest.
        PushStreamingError(0, std::string(kParser) + " - Tag Parsing failed");
    }
    return true;
}

bool FileManifest::ReadPartial(const std::string& value)
{
    bool empty = false;
    {
        // The lock is held for the look at the list alone and is released before
        // AddServerLocations, which is followed by a second look under a new lock.
        URL::ServerListLock guard(m_servers.Get());
        empty = m_servers->Servers().empty();
    }
    if (empty)
    {
        AddServerLocations();
        URL::ServerListLock guard(m_servers.Get());
        empty = m_servers->Servers().empty();
    }
    // With no servers to ask, a full URL is read from its own address. If that fails, the value
    // still goes through the server list below.
    if (empty && IsUrl(value) && ReadSource(value))
    {
        return true;
    }
    // Repeated from ReadSource, which this way to ReadIndirectFile does not pass. The limit is
    // also what ends a partial manifest that names itself.
    if (static_cast<int>(m_reading.size()) >= kMaxNesting)
    {
        PushStreamingError(0, "FileManifest::ReadManifest - Manifests nested too deeply: " + value);
        return false;
    }
    ReadingScope scope(m_reading, value);
    return ReadIndirectFile(m_servers.Get(), value.c_str());
}
} // namespace Halvorne::Streaming
