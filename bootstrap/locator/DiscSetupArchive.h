#pragma once
// The setup archive stored inside a disc installer archive ("SetupOSX.vnq" in
// "Installer Codrel 1.VNQ"). The inner archive reads its bytes through a file of the
// outer one, so all three stay open together: the outer archive, the inner file and the
// inner archive, closed in the reverse order.

#include "bootstrap/locator/ArchiveAccess.h"

#include <string>

namespace Bootstrapper
{
struct DiscSetupArchive
{
    ArchiveHandle outer = 0;
    ArchiveFileHandle file = 0;
    ArchiveHandle inner = 0;
    std::string discArchivePath; // for log lines only: never the setup archive path
};

// Opens discArchivePath, its file "SetupOSX.vnq" and that file as an archive; on success
// out holds all three. On failure whatever was opened is closed again and out is empty.
[[nodiscard]] bool OpenSetupVNQFromInstallerCodrel(const std::string& discArchivePath, DiscSetupArchive& out);
// Closes the inner archive, then the file, then the outer archive; out is empty after.
void CloseDiscSetupArchive(DiscSetupArchive& archive);
} // namespace Bootstrapper
