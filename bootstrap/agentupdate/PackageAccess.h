#pragma once
// What the Agent update asks of the archive library and the extractor for one package:
// open the package file (streamed from the manifest) as a disk file, learn its size, make
// a byte range local, open the downloaded file as an archive and check its signature,
// extract its files into a folder and verify them there.
//
// The program hands the library's own implementation over (SetPackageAccess) once the
// archive library carries disk files and the extractor exists; until then every package
// fails to open, so an Agent download ends with the error of that step (the package
// cannot be opened) instead of pretending to have installed anything.

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper
{
// Why a package would not open as an authentic archive.
enum ArchiveOpenFailure : int
{
    ARCHIVEOPEN_OK = 0,
    ARCHIVEOPEN_NOT_AN_ARCHIVE = 1,
    ARCHIVEOPEN_SIGNATURE = 2,
};

struct ArchiveOpenResult
{
    ArchiveOpenFailure failure = ARCHIVEOPEN_OK;
    // The archive library's error code for the failure, 0 when it gave none.
    std::uint32_t errorCode = 0;
    // The signature check's verdict (0 none, 1 bad, 5 strong).
    std::int32_t signatureResult = 0;
};

class PackageFile
{
public:
    virtual ~PackageFile() = default;
    [[nodiscard]] virtual std::uint64_t GetSize() = 0;
    // True once the range is on disk (fetched from the content server when needed).
    [[nodiscard]] virtual bool EnsureRangeLocal(std::uint64_t offset, std::uint64_t length) = 0;
    [[nodiscard]] virtual std::string GetName() = 0;
    // Opens the file as an archive and checks its signature; says which of them failed.
    [[nodiscard]] virtual ArchiveOpenResult OpenAuthenticatedArchive() = 0;
    // Extracts every file into destination; gives how many were extracted. Throws the
    // extractor's BootstrapperExceptions.
    [[nodiscard]] virtual int ExtractAll(const std::string& destination) = 0;
    // The extracted files verified on their final paths.
    [[nodiscard]] virtual bool VerifyAll(const std::string& destination) = 0;
};

class PackageAccess
{
public:
    virtual ~PackageAccess() = default;
    // The package at path, while streaming storage runs from its manifest; null when it
    // cannot be opened or its space cannot be set aside.
    [[nodiscard]] virtual std::unique_ptr<PackageFile> OpenPackage(const std::string& path) = 0;
};

// The stand-in until the archive library is handed over: no package opens.
class NoPackageLibrary final : public PackageAccess
{
public:
    std::unique_ptr<PackageFile> OpenPackage(const std::string& path) override;
};

[[nodiscard]] PackageAccess& Packages();
// A null access is ignored. Set at start-up, before the "Bootstrapper" thread starts.
void SetPackageAccess(std::shared_ptr<PackageAccess> access);
} // namespace Bootstrapper
