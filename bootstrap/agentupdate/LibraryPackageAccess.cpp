/*
 * Implements the package interface over the archive library, streaming storage and the extractor.
 * OpenPackage wraps an opened disk file in an object that owns it; ranges are then made local, and
 * the archive is opened over that same file. Its handle is stored only after a strong signature,
 * so ExtractAll and VerifyAll rely on an earlier successful OpenAuthenticatedArchive.
 */
#include "bootstrap/agentupdate/LibraryPackageAccess.h"

#include "bootstrap/extractor/Extractor.h"
#include "bootstrap/neighbours/GuiInterface.h"

#include "archive/files/FileOpen.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/files/FileQueries.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/signature/ArchiveSignature.h"
#include "streaming/queue/Queue.h"

#include <new>

namespace Bootstrapper
{
namespace
{
// Archive 0 with these flags opens a disk file through the file stack.
constexpr Halvorne::u32 kOpenDiskFile = 9;

// Sole owner of the file record and, once authenticated, of the archive handle. Copying is barred
// because two owners would close both twice.
class LibraryPackageFile final : public PackageFile
{
public:
    explicit LibraryPackageFile(HSFILERecord* file) : m_file(file) {}
    ~LibraryPackageFile() override
    {
        // The archive reads through the file: it goes first.
        if (m_archive != 0)
        {
            (void)SFileCloseArchive(m_archive);
        }
        (void)SFileCloseFile(m_file);
    }
    LibraryPackageFile(const LibraryPackageFile&) = delete;
    LibraryPackageFile& operator=(const LibraryPackageFile&) = delete;

    std::uint64_t GetSize() override { return SFileGetFileSize(m_file); }

    bool EnsureRangeLocal(std::uint64_t offset, std::uint64_t length) override
    {
        Halvorne::File::File* file = SFileGetFileStreamFile(m_file);
        if (file == nullptr)
        {
            return false;
        }
        // Only an answer of exactly 1 counts as already local; any other answer leads to a fetch,
        // whose result decides.
        return IsFileRangeLocal(file, offset, length) == 1 ||
               Halvorne::Streaming::FetchRange(file, offset, length, nullptr, 0);
    }

    std::string GetName() override
    {
        const char* name = SFileGetFileName(m_file);
        // Building a std::string from a null pointer is undefined, so a missing name becomes an
        // empty one.
        return name != nullptr ? name : "";
    }

    ArchiveOpenResult OpenAuthenticatedArchive() override
    {
        ArchiveOpenResult outcome;
        if (m_archive != 0)
        {
            // A repeated call after success reports ARCHIVEOPEN_OK and keeps the handle already
            // held, since a second one would overwrite it unclosed.
            return outcome;
        }
        // A stale code of an earlier failure is not reported as this one's.
        SFileSetLastError(0);
        ArchiveHandle archive = 0;
        if (!SFileOpenArchiveFromFile(m_file, SFileGetFileName(m_file), 0, 0, &archive) || archive == 0)
        {
            outcome.failure = ARCHIVEOPEN_NOT_AN_ARCHIVE;
            outcome.errorCode = SFileGetLastError();
            return outcome;
        }
        // Cleared again so that a code left by the opening step is not reported as the signature
        // check's.
        SFileSetLastError(0);
        // Starting from no verdict keeps signatureResult meaningful even if the check fails
        // without writing one.
        Halvorne::i32 result = System_Vorna::SIGNATURE_NO_VERDICT;
        if (!SFileAuthenticateArchive(archive, &result) || result != System_Vorna::SIGNATURE_STRONG)
        {
            outcome.failure = ARCHIVEOPEN_SIGNATURE;
            outcome.errorCode = SFileGetLastError();
            outcome.signatureResult = result;
            // Nothing of an archive whose signature does not hold is read further.
            (void)SFileCloseArchive(archive);
            return outcome;
        }
        m_archive = archive;
        return outcome;
    }

    int ExtractAll(const std::string& destination) override
    {
        Extractor extractor(m_archive, destination, &Gui());
        extractor.Extract("");
        // The update handler treats a count of 0 as a failed extraction and throws.
        return extractor.GetExtractedCount();
    }

    bool VerifyAll(const std::string& destination) override
    {
        Extractor extractor(m_archive, destination, &Gui());
        return extractor.VerifyAll("");
    }

private:
    HSFILERecord* m_file;
    ArchiveHandle m_archive = 0;
};
} // namespace

std::unique_ptr<PackageFile> LibraryPackageAccess::OpenPackage(const std::string& path)
{
    HSFILERecord* file = nullptr;
    if (SFileOpenFile(0, path.c_str(), kOpenDiskFile, &file) != OPEN_DISK_FILE || file == nullptr)
    {
        (void)SFileCloseFile(file);
        return nullptr;
    }
    // With nothrow, a failed allocation gives null instead of an exception, so the file, which has
    // no owner yet, can still be closed below.
    std::unique_ptr<PackageFile> package(new (std::nothrow) LibraryPackageFile(file));
    if (!package)
    {
        (void)SFileCloseFile(file);
    }
    return package;
}
} // namespace Bootstrapper
