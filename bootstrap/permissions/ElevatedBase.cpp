#include "bootstrap/permissions/ElevatedBase.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/locator/Locator.h"
#include "bootstrap/permissions/ElevatedFolders.h"

#include "core/file/FolderWalk.h"
#include "core/file/HeldDescriptor.h"
#include "core/file/PinnedBase.h"
#include "platform/Elevation.h"
#include "platform/MadeByRunMark.h"
#include "platform/SpecialFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Bootstrapper
{
namespace
{
constexpr int kFileInTheWayCode = 14;

using Held = Halvorne::File::HeldDescriptor;

// The path with its separators tidied: no doubled or trailing ones, no "." components.
// Empty for a relative path or one that climbs with "..", which never names the base.
std::string Tidied(const std::string& path)
{
    if (path.empty() || path[0] != '/')
    {
        return {};
    }
    std::string out;
    std::size_t at = 0;
    while (at < path.size())
    {
        while (at < path.size() && path[at] == '/')
        {
            ++at;
        }
        const std::size_t end = path.find('/', at);
        const std::string component = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? path.size() : end;
        if (component.empty() || component == ".")
        {
            continue;
        }
        if (component == "..")
        {
            return {};
        }
        out += "/" + component;
    }
    return out.empty() ? "/" : out;
}

// Whether place names the folder expected: by its text, or by the folder a link-free
// walk of it reaches being expected's (held).
bool SamePlace(const std::string& place, const std::string& expected, int expectedFolder)
{
    const std::string tidy = Tidied(place);
    if (tidy.empty())
    {
        return false;
    }
    if (tidy == expected)
    {
        return true;
    }
    if (expectedFolder < 0)
    {
        return false;
    }
    const Held reached(Halvorne::File::OpenFolderWithoutLinks(tidy.c_str(), tidy.size()));
    struct stat one{};
    struct stat other{};
    return reached.Get() >= 0 && ::fstat(reached.Get(), &one) == 0 && ::fstat(expectedFolder, &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The permission bits in octal, as chmod takes them.
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The base's entry in the shared folder, not followed: -1 when missing.
int OpenBaseEntry(int shared)
{
    return ::openat(shared, kPlatformFolderName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the shared data folder held is one an elevated run may work in: the default
// (/var/lib), or another an administrator marked for it. A folder named by
// HALVORNE_SHARED_DATA_DIR is only root's alone, which any root folder is (/etc, a root-only
// folder, one that holds a "Wyndmoor" of something else): only the mark says it is meant
// to hold the platform's shared data. Empty when it may, else why not.
std::string UnmarkedReason(int shared, const std::string& sharedPath)
{
    if (sharedPath == Tidied(Halvorne::Platform::kDefaultSharedData))
    {
        return {};
    }
    struct stat mark{};
    if (::fstatat(shared, kSharedDataMark, &mark, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return "the shared data folder " + sharedPath + " bears no administrator's mark " + kSharedDataMark;
    }
    if (!S_ISREG(mark.st_mode) || mark.st_uid != 0 || (mark.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        return "the mark " + sharedPath + "/" + kSharedDataMark +
               " is no regular file of root's that no one else may write (mode " + ModeText(mark.st_mode) +
               ", owner " + std::to_string(mark.st_uid) + ")";
    }
    return {};
}

[[noreturn]] void RefuseBase(int shared, const std::string& base)
{
    struct stat info{};
    if (::fstatat(shared, kPlatformFolderName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    {
        throw BootstrapperException(kElevatedFolderIsLinkCode, {{"directory", base}});
    }
    throw BootstrapperException(kFileInTheWayCode, {{"filename", base}});
}
} // namespace

std::string GetElevatedBasePath()
{
    std::string shared;
    if (!Halvorne::Platform::GetSharedUserDataFolder(&shared))
    {
        return {};
    }
    const std::string tidy = Tidied(shared);
    if (tidy.empty())
    {
        return {};
    }
    return (tidy == "/" ? std::string() : tidy) + "/" + kPlatformFolderName;
}

ElevatedBaseVerdict PinElevatedBase(const RunPlaces& places, std::string& reason)
{
    const std::string base = GetElevatedBasePath();
    if (base.empty())
    {
        reason = "the shared data folder is no absolute path without \"..\"";
        return ELEVATEDBASE_ELSEWHERE;
    }
    const std::string sharedPath = base.substr(0, base.size() - std::char_traits<char>::length(kPlatformFolderName) - 1);
    std::string problem;
    const Held shared(Halvorne::File::OpenTrustedFolder(sharedPath.empty() ? "/" : sharedPath.c_str(), &problem));
    if (shared.Get() < 0)
    {
        reason = "the shared data folder is not root's alone: " + problem;
        return ELEVATEDBASE_ELSEWHERE;
    }
    reason = UnmarkedReason(shared.Get(), sharedPath.empty() ? "/" : sharedPath);
    if (!reason.empty())
    {
        return ELEVATEDBASE_ELSEWHERE;
    }
    Held entry(OpenBaseEntry(shared.Get()));
    const int missing = entry.Get() < 0 ? errno : 0;
    const struct
    {
        const std::string& place;
        std::string expected;
        const char* what;
    } checks[] = {
        {places.installBase, base, "the install base"},
        {places.agentFolder, base + "/Agent", "the Agent folder"},
        {places.setupFolder, base + "/Setup", "the Setup folder"},
    };
    for (const auto& check : checks)
    {
        // The folder it must be, when it is there: the base, or its folder of that name.
        const Held expected(entry.Get() < 0 ? -1
                            : check.expected == base
                                ? ::fcntl(entry.Get(), F_DUPFD_CLOEXEC, 0)
                                : ::openat(entry.Get(), check.expected.c_str() + base.size() + 1,
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!SamePlace(check.place, check.expected, expected.Get()))
        {
            reason = std::string(check.what) + " " + (check.place.empty() ? "(none)" : check.place) + " is not " +
                     check.expected;
            return ELEVATEDBASE_ELSEWHERE;
        }
    }
    if (entry.Get() < 0)
    {
        if (missing != ENOENT)
        {
            RefuseBase(shared.Get(), base);
        }
        uid_t invoking = Halvorne::File::kNoHandOver;
        if (!Halvorne::Platform::GetInvokingUser(&invoking))
        {
            invoking = Halvorne::File::kNoHandOver;
        }
        // Marked as made for that user (the shared folder is root's, so it is not handed
        // over there): a run cut short before the hand-over below leaves it to the next.
        if (!Halvorne::File::MakeFolderAt(shared.Get(), kPlatformFolderName, invoking) && errno != EEXIST)
        {
            throw BootstrapperException(15, {{"directory", base}});
        }
        entry.Reset(OpenBaseEntry(shared.Get()));
        if (entry.Get() < 0)
        {
            RefuseBase(shared.Get(), base);
        }
        struct stat made{};
        // Made for the user the run works for, as every folder of the base is.
        if (::fstat(entry.Get(), &made) == 0 && made.st_uid == 0 && invoking != Halvorne::File::kNoHandOver)
        {
            (void)Halvorne::Platform::HandOverMadeEntry(entry.Get(), invoking);
        }
    }
    struct stat info{};
    uid_t invoking = 0;
    if (::fstat(entry.Get(), &info) != 0 ||
        (info.st_uid != 0 && !(Halvorne::Platform::GetInvokingUser(&invoking) && info.st_uid == invoking)))
    {
        throw BootstrapperException(kElevatedFolderForeignCode, {{"directory", base}});
    }
    // Where anyone but its owner may add entries (sticky or not), root would work among
    // theirs: no place to be root in.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        reason = "the install base may be changed by other users (mode " + ModeText(info.st_mode) + ")";
        return ELEVATEDBASE_ELSEWHERE;
    }
    if (!Halvorne::File::PinBase(entry.Release(), base.c_str()))
    {
        reason = "the install base " + base + " cannot be held";
        return ELEVATEDBASE_ELSEWHERE;
    }
    return ELEVATEDBASE_PINNED;
}
} // namespace Bootstrapper
