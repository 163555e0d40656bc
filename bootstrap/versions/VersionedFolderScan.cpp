/*
 * Splits the application's path into folder and name, walks the folder and keeps the
 * highest-numbered version that really contains the application. Scan must set m_folder and m_name
 * before Walk, which passes this object as context to VisitEntry and so on to Visit for each
 * entry. The best find lives in m_result, which starts at -1 and is not reset by Scan: a later
 * scan on the same object replaces it only with a higher number.
 */
#include "bootstrap/versions/VersionedFolderScan.h"

#include "bootstrap/platform/RegexPattern.h"

#include "core/file/FileApi.h"
#include "core/text/PathText.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

namespace Bootstrapper
{
namespace
{
constexpr std::size_t kPathBytes = 1024;

bool HasPrefix(const std::string& entry, const std::string& prefix)
{
    return entry.size() >= prefix.size() && strncasecmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool VisitEntry(Halvorne::File::DirEntry* entry);
} // namespace

VersionedFolderScan::VersionedFolderScan(int kindMask) : m_kindMask(kindMask), m_result(std::make_unique<Result>()) {}

int VersionedFolderScan::ClassifyEntry(const std::string& entry) const
{
    // The longer prefixes come first because "<name>." matches them too; otherwise "Agent.beta.12"
    // would count as a release.
    if (HasPrefix(entry, m_name + ".beta."))
    {
        return KIND_BETA;
    }
    if (HasPrefix(entry, m_name + ".ptr."))
    {
        return KIND_PTR;
    }
    if (HasPrefix(entry, m_name + "."))
    {
        return KIND_RELEASE;
    }
    return KIND_NONE;
}

int VersionedFolderScan::ParseNumber(const std::string& entry) const
{
    // The name goes into the pattern as it stands, as the scan has always matched it.
    RegexPattern pattern("^" + m_name + "\\.(?:\\w+\\.)?(\\d*)$", true);
    std::string digits;
    bool present = false;
    // The optional word group does not capture, so the one group asked for is the digits.
    // "Agent.beta.2810" gives 2810, while "Agent.beta" does not match and gives -1.
    if (!pattern.Match(entry, &digits, &present, 1) || !present)
    {
        return -1;
    }
    // Digits past the int32 range make no number.
    long long value = 0;
    // Stops once the value passes INT_MAX, well before a long long could overflow on a long run of
    // digits; 2147483648 gives -1.
    for (std::size_t i = 0; i < digits.size() && value <= INT_MAX; ++i)
    {
        value = value * 10 + (digits[i] - '0');
    }
    return value <= INT_MAX ? static_cast<int>(value) : -1;
}

void VersionedFolderScan::Scan(const char* path)
{
    if (!path)
    {
        return;
    }
    const char* name = Halvorne::File::GetFileNamePart(path);
    // The name points into path, so the difference is the length of the folder with its separator:
    // "/Apps/Agent.app" splits into "/Apps/" and "Agent.app", and the latter then loses its
    // extension.
    m_folder.assign(path, static_cast<std::size_t>(name - path));
    if (m_folder.size() >= kPathBytes)
    {
        return;
    }
    m_name = name;
    const std::size_t dot = m_name.rfind('.');
    if (dot != std::string::npos)
    {
        m_name.erase(dot);
    }
    Walk();
    // The wider mask stays set after this second walk, so GetKindMask then returns KIND_ALL.
    if (m_result->number < 0)
    {
        m_kindMask = KIND_ALL;
        Walk();
    }
}

void VersionedFolderScan::Walk()
{
    (void)Halvorne::File::ProcessDirFast(m_folder.empty() ? "." : m_folder.c_str(), this, VisitEntry, false);
}

void VersionedFolderScan::Visit(const char* entry, bool isDirectory)
{
    // KIND_NONE is 0 and shares no bit even with KIND_ALL, so folders of other names stay out of
    // the second walk too.
    if (!isDirectory || (ClassifyEntry(entry) & GetKindMask()) == 0)
    {
        return;
    }
    char candidate[kPathBytes];
    const std::string inner = std::string(entry) + "/" + m_name + ".app";
    if (!Halvorne::File::JoinPathChecked(candidate, sizeof candidate, m_folder.c_str(), inner.c_str()) ||
        !Halvorne::File::IsDirectory(candidate))
    {
        return;
    }
    const int number = ParseNumber(entry);
    // The strict comparison drops unnumbered entries, whose -1 never beats the starting -1, and
    // keeps the first visited of two equal numbers, such as "Agent.5" and "Agent.beta.5".
    if (number > m_result->number && std::strlen(candidate) <= 1022)
    {
        m_result->number = number;
        m_result->path = candidate;
    }
}

namespace
{
bool VisitEntry(Halvorne::File::DirEntry* entry)
{
    auto* scan = static_cast<VersionedFolderScan*>(entry->context);
    scan->VisitFromWalk(entry->name, entry->isDirectory);
    return true;
}
} // namespace
} // namespace Bootstrapper
