#pragma once
// Finds the highest installed version of an application kept side by side with its
// versions: beside "Agent.app" the folder holds "Agent.<n>", "Agent.beta.<n>",
// "Agent.ptr.<n>" (and "Agent.<word>.<n>", read as a release), each with its own
// "Agent.app". A scan that finds nothing of the wanted kinds looks at every kind.

#include <memory>
#include <string>

namespace Bootstrapper
{
class VersionedFolderScan
{
public:
    enum Kind
    {
        KIND_NONE = 0,
        KIND_RELEASE = 1,
        KIND_BETA = 2,
        KIND_PTR = 4,
        KIND_ALL = -1,
    };

    // 0 is read as KIND_RELEASE.
    explicit VersionedFolderScan(int kindMask);

    // path names the application ("<folder>/Agent.app"); a null path does nothing.
    void Scan(const char* path);

    [[nodiscard]] int GetNumber() const { return m_result->number; }
    [[nodiscard]] bool Found() const { return m_result->number >= 0; }
    // The winner's application path.
    [[nodiscard]] const std::string& GetPath() const { return m_result->path; }
    [[nodiscard]] int GetKindMask() const { return m_kindMask == 0 ? KIND_RELEASE : m_kindMask; }

    // The kind of a folder name by its prefix (any case): "<name>.beta.", else
    // "<name>.ptr.", else "<name>."; KIND_NONE otherwise.
    [[nodiscard]] int ClassifyEntry(const std::string& entry) const;
    // The number of "<name>.[<word>.]<digits>" (any case; 0 for no digits), or -1.
    [[nodiscard]] int ParseNumber(const std::string& entry) const;

    // The directory walk's call for each entry.
    void VisitFromWalk(const char* entry, bool isDirectory) { Visit(entry, isDirectory); }

private:
    struct Result
    {
        int number = -1;
        std::string path;
    };

    void Walk();
    void Visit(const char* entry, bool isDirectory);

    std::string m_name;   // the application's name without its extension
    std::string m_folder; // with its trailing separator
    int m_kindMask;
    std::unique_ptr<Result> m_result;
};
} // namespace Bootstrapper
