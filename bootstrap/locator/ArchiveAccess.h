#pragma once
// What the Locator asks of the archive library: open the setup archive (also the one
// stored inside a disc installer archive), read a file of it whole, and list a folder
// of it. The archive library is not part of the program yet, so these calls go through
// this small interface: until the program hands the library's own implementation over
// (SetArchiveAccess), every archive answers "not found" and the Locator falls back to
// what it can learn from plain files.
//
// Handles are the library's: an archive handle is 0 for none, a file handle too.
// Every operation may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper
{
using ArchiveHandle = std::uint64_t;
using ArchiveFileHandle = std::uintptr_t;

// Results of ArchiveEnumerator::Next.
enum EnumerateResult : int
{
    ENUMERATE_DONE = 0,
    ENUMERATE_FAILED = 1,
    ENUMERATE_FILE = 2,
    ENUMERATE_FOLDER = 3,
    ENUMERATE_RETRY = 4, // the entry could not be read yet: ask again
};

// Archive open flags and priorities the bootstrap application uses.
constexpr int kSetupArchivePriority = 1;
constexpr unsigned kSetupArchiveFlags = 2048;
constexpr unsigned kSetupCheckEnumerateFlags = 6;

class ArchiveEnumerator
{
public:
    virtual ~ArchiveEnumerator() = default;
    // Copies the next name (relative to the enumerated folder, always terminated) into
    // buffer; gives an EnumerateResult (or another failure value).
    [[nodiscard]] virtual int Next(char* buffer, unsigned size) = 0;
};

class ArchiveAccess
{
public:
    virtual ~ArchiveAccess() = default;

    // Opens the archive at path (a folder opens as a folder archive); *out is 0 on failure.
    [[nodiscard]] virtual bool OpenArchive(const char* path, int priority, unsigned flags, ArchiveHandle* out) = 0;
    // Opens an archive whose bytes are read through an open file; the caller keeps the
    // file and closes it after the archive. name serves only in messages.
    [[nodiscard]] virtual bool OpenArchiveFromFile(ArchiveFileHandle file, const char* name, int priority,
                                                   unsigned flags, ArchiveHandle* out) = 0;
    // False for a stale or 0 handle.
    virtual bool CloseArchive(ArchiveHandle archive) = 0;
    // Opens a file of the archive; 0 and *out 0 on failure, 1 on success.
    [[nodiscard]] virtual int OpenFile(ArchiveHandle archive, const char* name, ArchiveFileHandle* out) = 0;
    // 0 is accepted.
    virtual bool CloseFile(ArchiveFileHandle file) = 0;
    // The whole content of a file of the archive.
    [[nodiscard]] virtual bool LoadFile(ArchiveHandle archive, const char* name, std::string& out) = 0;
    // An enumerator over the names below subPath; null when none can be opened.
    [[nodiscard]] virtual std::unique_ptr<ArchiveEnumerator> OpenEnumerator(ArchiveHandle archive,
                                                                           const char* subPath, unsigned flags) = 0;
    // Switches header repair and repair on demand off (or on) for the whole library.
    virtual void DisableRepair(bool disable) = 0;
};

// The stand-in until the archive library is handed over: no archive can be opened,
// no file loaded, no folder listed.
class NoArchiveLibrary final : public ArchiveAccess
{
public:
    bool OpenArchive(const char* path, int priority, unsigned flags, ArchiveHandle* out) override;
    bool OpenArchiveFromFile(ArchiveFileHandle file, const char* name, int priority, unsigned flags,
                             ArchiveHandle* out) override;
    bool CloseArchive(ArchiveHandle archive) override;
    int OpenFile(ArchiveHandle archive, const char* name, ArchiveFileHandle* out) override;
    bool CloseFile(ArchiveFileHandle file) override;
    bool LoadFile(ArchiveHandle archive, const char* name, std::string& out) override;
    std::unique_ptr<ArchiveEnumerator> OpenEnumerator(ArchiveHandle archive, const char* subPath,
                                                      unsigned flags) override;
    void DisableRepair(bool disable) override;
};

// The archive access in use: the one handed over with SetArchiveAccess, else
// NoArchiveLibrary. Set at start-up, before a Locator is built; a null one is ignored.
[[nodiscard]] ArchiveAccess& Archives();
void SetArchiveAccess(std::shared_ptr<ArchiveAccess> access);
} // namespace Bootstrapper
