#pragma once
// The package access over the archive library and streaming storage: the package is
// opened as a disk file through the file stack (so through the streaming layer, which
// fetches its bytes from the content servers of the manifest), its ranges are made
// local with FetchRange, the downloaded file is opened as an archive and its strong
// signature checked with the library's default key (a setting), and the extractor
// writes and verifies its files. The program hands it over at start-up
// (SetPackageAccess).

#include "bootstrap/agentupdate/PackageAccess.h"

namespace Bootstrapper
{
class LibraryPackageAccess final : public PackageAccess
{
public:
    std::unique_ptr<PackageFile> OpenPackage(const std::string& path) override;
};
} // namespace Bootstrapper
