#pragma once
// Copies every file of an opened archive into a destination folder so that the folder
// changes in one short step at the end: every top-level entry X is first written as
// X.temp (a file, or a folder holding its subtree), then the entries being replaced are
// moved to X.trash, the X.temp entries take their names and the trash is deleted.
// Afterwards the extracted tree can be verified against the archive (size and MD5 of
// every file, every folder present).
//
// Archive names are outside input: an absolute name, a ".." component, or a name whose
// path does not fit is refused before anything is written (a file as one that cannot
// be read from the archive, error 53; a folder as one that cannot be made, error 50).
// Names the temporary scheme cannot hold (a top-level entry ending in ".temp" or
// ".trash", a "." or empty component) refuse the whole archive with error 56 before
// the destination changes.
// Files are created 0644, executables (inside a bundle's Contents/MacOS/, or starting
// with an ELF or "#!" signature) 0755; folders 0755.
//
// Runs on the "Bootstrapper" thread; the GUI's quit flag ends extraction and
// verification early without an error. Every failure is a BootstrapperException.
// Logs through "Extractor".

#include "archive/handles/ArchiveHandle.h"
#include "bootstrap/neighbours/GuiInterface.h"

#include <string>

namespace Halvorne::Vorna
{
class Enumerator;
}

namespace Bootstrapper
{
// Longest path the extractor acts on, terminator included.
constexpr std::size_t kExtractPathBytes = 2048;

class Extractor
{
public:
    // Neither opens nor closes archive; closes only a view it made of it.
    Extractor(ArchiveHandle archive, std::string destination, GuiInterface* gui);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // The whole archive (or the view of subPath) into the destination; throws 12, 50-56, 73.
    void Extract(const std::string& subPath);
    // Every archive entry present on its final path with the archive's size and MD5.
    [[nodiscard]] bool VerifyAll(const std::string& subPath);
    // Makes the folder that will hold path; throws 50 {"directory"}.
    static void CreateParentDirectory(const std::string& path);

    [[nodiscard]] int GetExtractedCount() const { return m_extracted; }

    // The name's temporary path: its top-level component gets ".temp". Empty when the
    // name is refused (absolute, "..", NUL) or the path does not fit.
    [[nodiscard]] std::string MakeTempPath(const std::string& name) const;
    // The name's final path; empty when refused as above.
    [[nodiscard]] std::string MakeFinalPath(const std::string& name) const;

private:
    // Null when it cannot be opened; closed with SFileCloseEnumerator.
    [[nodiscard]] Halvorne::Vorna::Enumerator* OpenEnumerator(const std::string& subPath);
    // Throws 56 for the first name the temporary scheme cannot hold.
    void CheckNames(Halvorne::Vorna::Enumerator* enumerator);
    void ExtractAll(Halvorne::Vorna::Enumerator* enumerator);
    void ExtractFile(const std::string& name);
    void CreateTempDirectory(const std::string& name);
    void FinalizeRename();
    [[nodiscard]] bool VerifyEntries(Halvorne::Vorna::Enumerator* enumerator);
    [[nodiscard]] bool VerifyFile(const std::string& name);
    [[nodiscard]] bool QuitRequested() const;

    std::string m_destination;
    ArchiveHandle m_archive;
    GuiInterface* m_gui;
    int m_extracted = 0;
    bool m_ownsView = false;
};
} // namespace Bootstrapper
