/*
 * Unpacks an archive into a folder so that old entries are replaced only after the new ones are
 * written. Extract checks the names, clears leftovers and writes each entry below a top-level name
 * ending in ".temp"; FinalizeRename then moves old entries to ".trash", gives the new ones their
 * names and deletes the trash. Failures are thrown as BootstrapperException, while a quit request
 * ends the loops early without one. VerifyAll compares the finished folder with the archive and
 * answers through its result. Both share m_archive, which OpenEnumerator may replace by a view it
 * then owns.
 */
#include "bootstrap/extractor/Extractor.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"

#include "archive/enumerate/Enumerator.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/writing/FileCreate.h"
#include "core/file/FileApi.h"
#include "core/hash/HashMD5.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/thread/Thread.h"
#include "core/text/RelativeName.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Bootstrapper
{
namespace
{
namespace FileApi = Halvorne::File;

wynd::log::Source& ExtractorSource()
{
    static wynd::log::Source source("Extractor", 1);
    return source;
}

// The enumeration buffer: a name and its terminator.
constexpr unsigned kNameBytes = 1025;
constexpr int kRenameRetries = 5;
constexpr unsigned kRenamePauseMs = 250;
constexpr Halvorne::u32 kEnumerateAll = ENUMERATE_RECURSIVE | ENUMERATE_FILES | ENUMERATE_DIRECTORIES;
constexpr Halvorne::u32 kLoadFromDisk = 9;

struct EnumeratorCloser
{
    void operator()(Halvorne::Vorna::Enumerator* enumerator) const { (void)SFileCloseEnumerator(enumerator); }
};
using EnumeratorHolder = std::unique_ptr<Halvorne::Vorna::Enumerator, EnumeratorCloser>;

struct BufferFreer
{
    void operator()(void* buffer) const { (void)SFileFreeBuffer(buffer); }
};

struct FileCloser
{
    void operator()(HSFILERecord* file) const { (void)SFileCloseFile(file); }
};
using FileHolder = std::unique_ptr<HSFILERecord, FileCloser>;

// The extension from the last '.' of the name, dot included.
bool HasExtension(const char* name, const char* extension)
{
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && std::strcmp(dot, extension) == 0;
}

std::string EntryPath(const FileApi::DirEntry* entry)
{
    std::string path = entry->directory;
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    return path + entry->name;
}

// Files a program runs get the executable mode; everything else stays 0644.
bool IsExecutable(const std::string& name, const void* data, Halvorne::u32 size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The size is tested first so that short data is not read past its end. The literal is split
    // because the E would otherwise be taken as a further digit of the hex escape.
    if (size >= 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0)
    {
        return true;
    }
    if (size >= 2 && bytes[0] == '#' && bytes[1] == '!')
    {
        return true;
    }
    const std::size_t macos = name.rfind("Contents/MacOS/");
    // Expects '/' as the separator. "A.app/Contents/MacOS/run" qualifies; "MyContents/MacOS/run"
    // fails on the character before the match, and "A.app/Contents/MacOS/lib/x" on the further
    // '/'.
    return macos != std::string::npos && (macos == 0 || name[macos - 1] == '/') &&
           name.find('/', macos + std::strlen("Contents/MacOS/")) == std::string::npos;
}

std::string PosixName(std::string name)
{
    for (char& c : name)
    {
        c = c == '\\' ? '/' : c;
    }
    return name;
}

// The walks list a folder's top-level entries first and act on them afterwards, so a
// rename never changes the folder being listed and the outcome never depends on the
// order the folder gives.
struct TopLevelEntry
{
    std::string path;
    std::string name;
    bool isDirectory;
};

bool CollectEntry(FileApi::DirEntry* entry)
{
    // The context is the vector that ListTopLevel passed in. Path and name are copied into
    // strings, so the list stays valid after the listing ends.
    static_cast<std::vector<TopLevelEntry>*>(entry->context)->push_back({EntryPath(entry), entry->name, entry->isDirectory});
    return true;
}

bool ListTopLevel(const std::string& folder, std::vector<TopLevelEntry>* entries)
{
    return FileApi::ProcessDirFast(folder.c_str(), entries, CollectEntry, true);
}

// An entry without the extension counts as success, because a false result would end the walk
// before the remaining entries.
bool DeleteMatchingEntry(const TopLevelEntry& entry, const char* extension)
{
    if (!HasExtension(entry.name.c_str(), extension))
    {
        return true;
    }
    return entry.isDirectory ? FileApi::RemoveDirectoryTree(entry.path.c_str(), false)
                             : FileApi::Delete(entry.path.c_str());
}

// Moves an old entry aside when a new one waits for its name: with "data" and "data.temp" present,
// "data" becomes "data.trash". Entries without a ".temp" partner stay, so a repeat after a partial
// failure leaves those already renamed alone. The unused parameter keeps the signature that Walk
// expects.
bool MoveConflictToTrash(const TopLevelEntry& entry, const char*)
{
    if (FileApi::GetPathKind((entry.path + ".temp").c_str()) == 0)
    {
        return true;
    }
    return FileApi::Move(entry.path.c_str(), (entry.path + ".trash").c_str());
}

bool RenameTempEntry(const TopLevelEntry& entry, const char*)
{
    if (!HasExtension(entry.name.c_str(), ".temp"))
    {
        return true;
    }
    // The name is known to end in ".temp" here, so the cut stays in range: "/opt/g/data.temp"
    // moves to "/opt/g/data".
    return FileApi::Move(entry.path.c_str(), entry.path.substr(0, entry.path.size() - std::strlen(".temp")).c_str());
}

// Stops at the first entry the action fails on, as a walk does.
bool Walk(const std::string& folder, bool (*action)(const TopLevelEntry&, const char*), const char* extension)
{
    std::vector<TopLevelEntry> entries;
    if (!ListTopLevel(folder, &entries))
    {
        return false;
    }
    for (const TopLevelEntry& entry : entries)
    {
        if (!action(entry, extension))
        {
            return false;
        }
    }
    return true;
}

// Names the temporary scheme cannot hold: a top-level entry with the extension ".temp"
// or ".trash" would be taken for a temporary or moved-aside entry (and renamed or
// deleted), and a "." or empty component spells one entry two ways.
bool CollidesWithTheScheme(const std::string& name)
{
    if (!Halvorne::File::HasOnlyPlainComponents(name))
    {
        return true;
    }
    // Just the first component counts, because the walks act on top-level entries: "data.temp/x"
    // is refused, "data/x.temp" is accepted.
    const std::string top = PosixName(name).substr(0, PosixName(name).find('/'));
    return HasExtension(top.c_str(), ".temp") || HasExtension(top.c_str(), ".trash");
}
} // namespace

Extractor::Extractor(ArchiveHandle archive, std::string destination, GuiInterface* gui)
    : m_destination(std::move(destination)), m_archive(archive), m_gui(gui)
{
}

Extractor::~Extractor()
{
    // Not set while m_archive is still the handle passed to the constructor, which stays open
    // here.
    if (m_ownsView)
    {
        (void)SFileCloseArchive(m_archive);
    }
}

bool Extractor::QuitRequested() const
{
    // Without a GUI there is no quit request. The loops poll this between entries, so a file being
    // written is not interrupted.
    return m_gui != nullptr && m_gui->Flags().quit.load();
}

// An empty result means that the name was refused or the path would be too long; callers must test
// for it before using the path.
std::string Extractor::MakeFinalPath(const std::string& name) const
{
    if (!Halvorne::File::IsSafeRelativeName(name))
    {
        return {};
    }
    std::string path = m_destination;
    if (path.empty() || path.back() != '/')
    {
        path += '/';
    }
    path += PosixName(name);
    return path.size() < kExtractPathBytes ? path : std::string();
}

std::string Extractor::MakeTempPath(const std::string& name) const
{
    if (!Halvorne::File::IsSafeRelativeName(name))
    {
        return {};
    }
    std::string relative = PosixName(name);
    const std::size_t separator = relative.find('/');
    // The suffix goes on the first component, so that one rename per top-level entry later puts a
    // whole tree in place: "data/x/y.bin" becomes "data.temp/x/y.bin", and "readme.txt" becomes
    // "readme.txt.temp".
    relative.insert(separator == std::string::npos ? relative.size() : separator, ".temp");
    std::string path = m_destination;
    if (path.empty() || path.back() != '/')
    {
        path += '/';
    }
    path += relative;
    return path.size() < kExtractPathBytes ? path : std::string();
}

void Extractor::CreateParentDirectory(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (dir.empty())
    {
        return;
    }
    // A failed creation is accepted when the folder is there anyway, as it is for the second file
    // of the same folder.
    if (!FileApi::CreateDirectory(dir.c_str(), true, false) && !FileApi::IsDirectory(dir.c_str()))
    {
        WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR)
            << "Failed to create parent directory. fullPath=" << path << " directory=" << dir;
        Analytics().ReportError(2, 50, dir);
        throw BootstrapperException(50, {{"directory", dir}});
    }
}

// Opens a recursive enumerator over m_archive, or returns null. A non-empty subPath first replaces
// m_archive by a view, so later calls must pass an empty text to stay on that view. If no view
// results, m_archive becomes 0 and later calls with an empty text return null as well.
Halvorne::Vorna::Enumerator* Extractor::OpenEnumerator(const std::string& subPath)
{
    if (!subPath.empty())
    {
        ArchiveHandle view = 0;
        (void)SFileOpenArchiveView(m_archive, subPath.c_str(), 2, &view);
        // The old view is the source of the new one, so it is closed only after the open above.
        if (m_ownsView)
        {
            (void)SFileCloseArchive(m_archive);
        }
        // The caller's handle stays open: it is the caller's to close.
        m_archive = view;
        m_ownsView = view != 0;
    }
    if (m_archive == 0)
    {
        return nullptr;
    }
    Halvorne::Vorna::Enumerator* enumerator = nullptr;
    if (!SFileOpenArchiveEnumerator(m_archive, "", kEnumerateAll, &enumerator))
    {
        return nullptr;
    }
    return enumerator;
}

void Extractor::Extract(const std::string& subPath)
{
    // The names are checked before anything in the destination changes.
    EnumeratorHolder scan(OpenEnumerator(subPath));
    // A null scan is passed over, since the second open below decides whether error 73 is thrown.
    if (scan)
    {
        CheckNames(scan.get());
        scan.reset();
    }
    (void)Walk(m_destination, DeleteMatchingEntry, ".temp");
    (void)Walk(m_destination, DeleteMatchingEntry, ".trash");
    // The view of subPath, when there is one, is the archive now.
    EnumeratorHolder enumerator(OpenEnumerator(""));
    // Earlier ".temp" entries had to go before this point, otherwise their old content would be
    // renamed into place together with the new.
    if (!enumerator)
    {
        WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR) << "Failed to open enumerator subpath for " << subPath;
        throw BootstrapperException(73);
    }
    ExtractAll(enumerator.get());
    // Once quit is requested no further rename is tried and Extract returns normally; ".temp"
    // entries still present are cleared by the next Extract.
    for (int attempt = 0; !QuitRequested(); ++attempt)
    {
        try
        {
            FinalizeRename();
            if (attempt > 0)
            {
                Analytics().ReportErrorString(2, "Retry rename temporary files succeeded after failing", "");
            }
            break;
        }
        catch (...)
        {
            // Attempts count from 0, so there are six tries with five pauses of 250 ms, about 1.25
            // seconds of waiting, before the last exception goes to the caller.
            if (attempt == kRenameRetries)
            {
                throw;
            }
        }
        (void)Halvorne::Thread::Sleep(kRenamePauseMs);
    }
}

void Extractor::ExtractAll(Halvorne::Vorna::Enumerator* enumerator)
{
    char name[kNameBytes];
    while (!QuitRequested())
    {
        name[0] = '\0';
        const int result = SFileEnumerateNext(enumerator, name, sizeof name);
        if (result == ENUMERATE_END)
        {
            return;
        }
        if (result == ENUMERATE_FILE)
        {
            WYND_LOG(ExtractorSource(), wynd::log::LEVEL_DEBUG) << "Extracting file: " << name;
            ExtractFile(name);
        }
        else if (result == ENUMERATE_DIRECTORY)
        {
            WYND_LOG(ExtractorSource(), wynd::log::LEVEL_DEBUG) << "Creating directory: " << name;
            CreateTempDirectory(name);
        }
        else
        {
            WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR)
                << "An error occurred while enumerating archive. result=" << result;
            char text[64];
            // The fixed part takes 27 characters and an int at most 11, which fits the 64 bytes.
            std::snprintf(text, sizeof text, "Enumerate Archive Failure: %d", result);
            Analytics().ReportErrorString(2, text, "");
            throw BootstrapperException(54);
        }
    }
}

// Reads its enumerator to the end, which is why Extract opens another one for the extraction. It
// writes nothing, so a throw from here leaves the destination as it was.
void Extractor::CheckNames(Halvorne::Vorna::Enumerator* enumerator)
{
    char name[kNameBytes];
    for (;;)
    {
        name[0] = '\0';
        const int result = SFileEnumerateNext(enumerator, name, sizeof name);
        if (result != ENUMERATE_FILE && result != ENUMERATE_DIRECTORY)
        {
            // The end, or an enumeration error that the extraction itself reports.
            return;
        }
        // Names that would leave the destination are refused where they are met.
        if (Halvorne::File::IsSafeRelativeName(name) && CollidesWithTheScheme(name))
        {
            WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR)
                << "Archive holds a name that cannot be extracted safely: " << name;
            Analytics().ReportError(2, 56, name);
            throw BootstrapperException(56, {{"file", std::string(name)}});
        }
    }
}

void Extractor::ExtractFile(const std::string& name)
{
    const std::string temp = MakeTempPath(name);
    void* loaded = nullptr;
    Halvorne::u32 size = 0;
    // A refused name is never read, let alone written.
    if (temp.empty() || !SFileLoadFile(m_archive, name.c_str(), &loaded, &size, 0, 0))
    {
        WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR)
            << "Tried to extract file from archive, but failed. file=" << name;
        Analytics().ReportError(2, 53, name);
        throw BootstrapperException(53);
    }
    // Takes over the loaded data at once, so that the throws below free it too.
    const std::unique_ptr<void, BufferFreer> buffer(loaded);
    CreateParentDirectory(temp);
    // Covers this one file at its unpacked size; the archive's total is not checked in advance.
    if (FileApi::GetFreeSpace(temp.c_str()) < size)
    {
        Analytics().ReportError(2, 12, std::to_string(size));
        throw BootstrapperException(12);
    }
    Halvorne::u32 flags = System_Vorna::CREATE_REPLACE | System_Vorna::CREATE_ON_DISK;
    // The name is converted first because IsExecutable looks for '/' separators.
    if (IsExecutable(PosixName(name), loaded, size))
    {
        flags |= System_Vorna::CREATE_EXECUTABLE;
    }
    HSFILERecord* created = nullptr;
    if (!SFileCreateFile(0, temp.c_str(), size, flags, &created))
    {
        WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR) << "Failed to create file on disk during extraction: " << temp;
        Analytics().ReportError(2, 51, temp);
        throw BootstrapperException(51, {{"file", temp}});
    }
    FileHolder file(created);
    // An empty file is still created, there is just nothing to write.
    if (size != 0 && !SFileWriteFile(file.get(), loaded, size))
    {
        Analytics().ReportError(2, 52, temp);
        throw BootstrapperException(52, {{"file", temp}});
    }
    // The file takes its temporary name when it is closed: a failed rename there must
    // not pass as a written file.
    file.reset();
    if (!FileApi::IsFile(temp.c_str()))
    {
        Analytics().ReportError(2, 52, temp);
        throw BootstrapperException(52, {{"file", temp}});
    }
    ++m_extracted;
}

void Extractor::CreateTempDirectory(const std::string& name)
{
    const std::string temp = MakeTempPath(name);
    if (temp.empty() ||
        (!FileApi::CreateDirectory(temp.c_str(), true, false) && !FileApi::IsDirectory(temp.c_str())))
    {
        WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR)
            << "Failed to create temporary directory. relativePath=" << name << " tempPath=" << temp;
        Analytics().ReportError(2, 50, temp);
        throw BootstrapperException(50, {{"directory", temp}});
    }
}

// Conflicts go first, so that each final name is free when its ".temp" entry moves there. An old
// top-level folder is replaced whole: files in it that the archive lacks disappear with the
// ".trash" entry. Either of the first two walks throws 55 on failure, and Extract may then call
// this again. The last walk's result is ignored, as the next Extract clears remaining trash.
void Extractor::FinalizeRename()
{
    if (!Walk(m_destination, MoveConflictToTrash, nullptr))
    {
        Analytics().ReportErrorString(2, "Rename Conflicting Files Failure", m_destination);
        throw BootstrapperException(55);
    }
    if (!Walk(m_destination, RenameTempEntry, nullptr))
    {
        Analytics().ReportErrorString(2, "Rename Temp Files Failure", m_destination);
        throw BootstrapperException(55);
    }
    (void)Walk(m_destination, DeleteMatchingEntry, ".trash");
}

// Looks at the final names, so it has to run after the renaming. With a subPath it switches
// m_archive to a view just as Extract does, and it is false when no enumerator can be opened.
bool Extractor::VerifyAll(const std::string& subPath)
{
    EnumeratorHolder enumerator(OpenEnumerator(subPath));
    return enumerator && VerifyEntries(enumerator.get());
}

bool Extractor::VerifyEntries(Halvorne::Vorna::Enumerator* enumerator)
{
    char name[kNameBytes];
    while (!QuitRequested())
    {
        name[0] = '\0';
        const int result = SFileEnumerateNext(enumerator, name, sizeof name);
        if (result == ENUMERATE_END)
        {
            return true;
        }
        if (result == ENUMERATE_FILE)
        {
            if (!VerifyFile(name))
            {
                Analytics().ReportErrorString(2, "Verify File failure", name);
                return false;
            }
        }
        else if (result == ENUMERATE_DIRECTORY)
        {
            const std::string path = MakeFinalPath(name);
            if (path.empty() || !FileApi::IsDirectory(path.c_str()))
            {
                Analytics().ReportErrorString(2, "No Directory Found", name);
                return false;
            }
        }
        else
        {
            WYND_LOG(ExtractorSource(), wynd::log::LEVEL_ERROR) << "Error while enumerating archive: " << result;
            return false;
        }
    }
    // Reached when a quit request ended the loop: the result then covers only the entries visited
    // so far.
    return true;
}

// Compares the file on disk with the size and MD5 the archive holds for it. The digest stays zero
// when the path is refused, is not a file or cannot be loaded, and the comparison with kNone turns
// that state into a failure.
bool Extractor::VerifyFile(const std::string& name)
{
    const std::string path = MakeFinalPath(name);
    Halvorne::u8 digest[16] = {};
    Halvorne::u32 diskSize = 0;
    void* loaded = nullptr;
    // With handle 0 and kLoadFromDisk the path names a file on disk, not an entry of m_archive.
    if (!path.empty() && FileApi::IsFile(path.c_str()) &&
        SFileLoadFile(0, path.c_str(), &loaded, &diskSize, 0, kLoadFromDisk))
    {
        Halvorne::Hash::MD5(digest, loaded, diskSize);
        (void)SFileFreeBuffer(loaded);
    }
    static constexpr Halvorne::u8 kNone[16] = {};
    if (std::memcmp(digest, kNone, sizeof digest) == 0)
    {
        return false;
    }
    HSFILERecord* opened = nullptr;
    if (SFileOpenFile(m_archive, name.c_str(), 0, &opened) == 0 || opened == nullptr)
    {
        return false;
    }
    const FileHolder file(opened);
    const Halvorne::u64 size = SFileGetFileSizeEx(file.get());
    Halvorne::u8 stored[16] = {};
    // The sizes are compared first, so a different length ends the check before the stored MD5 is
    // fetched. An entry whose MD5 cannot be obtained fails too.
    return size < (Halvorne::u64{1} << 32) && size == diskSize && SFileGetFileMD5(file.get(), stored) &&
           std::memcmp(stored, digest, sizeof digest) == 0;
}
} // namespace Bootstrapper
