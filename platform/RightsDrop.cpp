// The permanent drop from root to the invoking user of an elevated run.
#include "platform/RightsDrop.h"

#include "platform/Elevation.h"
#include "platform/TextFields.h"
#include "platform/UserEnvironment.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace Halvorne::Platform
{
namespace
{
// Set once by a drop and never freed: readers on other threads may hold it.
std::atomic<const std::string*> g_droppedHome{nullptr};

struct ChildEnvironment
{
    std::vector<std::string> entries;
    std::vector<char*> pointers; // into entries, null-terminated
};
// Set once by a drop and never freed, as the home folder.
std::atomic<const ChildEnvironment*> g_childEnvironment{nullptr};

bool IsVariable(const char* entry, const char* name)
{
    const std::size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The value of name in an environment; null when it has none.
const char* Find(char* const* environment, const char* name)
{
    for (; environment != nullptr && *environment != nullptr; ++environment)
    {
        if (IsVariable(*environment, name))
        {
            return *environment + std::strlen(name) + 1;
        }
    }
    return nullptr;
}

// source without USER, LOGNAME and (when replaced) HOME, then the user's values of them.
const ChildEnvironment* MakeChildEnvironment(char* const* source, const UserRecord& user, bool replaceHome,
                                             const std::string* home)
{
    auto* made = new ChildEnvironment;
    for (char* const* entry = source; entry != nullptr && *entry != nullptr; ++entry)
    {
        if (!IsVariable(*entry, "USER") && !IsVariable(*entry, "LOGNAME") &&
            !(replaceHome && IsVariable(*entry, "HOME")))
        {
            made->entries.emplace_back(*entry);
        }
    }
    if (replaceHome && home != nullptr)
    {
        made->entries.push_back("HOME=" + *home);
    }
    if (user.found && !user.name.empty())
    {
        made->entries.push_back("USER=" + user.name);
        made->entries.push_back("LOGNAME=" + user.name);
    }
    for (std::string& entry : made->entries)
    {
        made->pointers.push_back(entry.data());
    }
    made->pointers.push_back(nullptr);
    return made;
}

// The user's groups by the group database, with the primary group; false when they
// cannot be read.
bool GroupsOf(const std::string& name, gid_t group, std::vector<gid_t>* groups)
{
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        groups->resize(static_cast<std::size_t>(count));
        int wanted = count;
        if (getgrouplist(name.c_str(), group, groups->data(), &wanted) >= 0)
        {
            groups->resize(static_cast<std::size_t>(wanted));
            return true;
        }
        if (wanted <= count)
        {
            return false;
        }
        count = wanted;
    }
    return false;
}

RightsDropResult Fail(std::string* failure, const char* step)
{
    if (failure != nullptr)
    {
        *failure = std::string(step) + ": " + std::strerror(errno);
    }
    return RIGHTSDROP_FAILED;
}
} // namespace

UserRecord LookUpUser(uid_t uid)
{
    UserRecord user;
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
    {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr)
    {
        return user;
    }
    user.found = true;
    user.group = found->pw_gid;
    user.name = found->pw_name ? found->pw_name : "";
    user.home = found->pw_dir ? found->pw_dir : "";
    if (user.name.empty() || !GroupsOf(user.name, user.group, &user.groups))
    {
        user.groups.assign(1, user.group);
    }
    return user;
}

bool IsElevatedRun()
{
    return ReadInvokingUser(nullptr, nullptr) != INVOKINGUSER_NONE;
}

RightsDropResult DropToInvokingUser(std::string* failure)
{
    uid_t uid = 0;
    std::string problem;
    switch (ReadInvokingUser(&uid, &problem))
    {
    case INVOKINGUSER_NONE:
        return RIGHTSDROP_NOT_ELEVATED;
    case INVOKINGUSER_UNUSABLE:
        if (failure != nullptr)
        {
            *failure = problem;
        }
        return RIGHTSDROP_FAILED;
    case INVOKINGUSER_KNOWN:
        break;
    }
    const UserRecord user = LookUpUser(uid);
    const gid_t group = user.found ? user.group : static_cast<gid_t>(uid);
    const std::vector<gid_t>& groups = user.groups; // none for a user the database does not know
    // The user's variables: those the run was started with when it set them aside,
    // else the process's own.
    char* const* setAside = GetSetAsideEnvironment();
    char* const* source = setAside != nullptr ? setAside : environ;
    // Worked out while still root: root's home, to tell whether HOME is it.
    const char* home = Find(source, "HOME");
    const UserRecord root = LookUpUser(0);
    const bool homeIsRoots = home == nullptr || (root.found && Detail::WithoutTrailingSlashes(home) ==
                                                                   Detail::WithoutTrailingSlashes(root.home));

    if (setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0)
    {
        return Fail(failure, "setgroups");
    }
    if (setresgid(group, group, group) != 0)
    {
        return Fail(failure, "setresgid");
    }
    if (setresuid(uid, uid, uid) != 0)
    {
        return Fail(failure, "setresuid");
    }
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    if (getresuid(&real, &effective, &saved) != 0 || real != uid || effective != uid || saved != uid)
    {
        return Fail(failure, "getresuid");
    }
    // Once given up, root must stay out of reach.
    if (setuid(0) == 0 || geteuid() == 0)
    {
        errno = EPERM;
        return Fail(failure, "root regained");
    }
    const std::string* kept = nullptr;
    if (homeIsRoots && user.found && !user.home.empty() && user.home[0] == '/')
    {
        kept = new std::string(Detail::WithoutTrailingSlashes(user.home));
        const std::string* previous = g_droppedHome.exchange(kept);
        (void)previous; // never freed: another thread may still read it
    }
    const ChildEnvironment* made = MakeChildEnvironment(source, user, homeIsRoots, kept);
    if (setAside != nullptr)
    {
        // Swapped whole, never changed in place (setenv is not safe while other threads
        // run): a reader sees the one or the other, and both stay for good.
        __atomic_store_n(&environ, const_cast<char**>(made->pointers.data()), __ATOMIC_RELEASE);
        EndUserEnvironmentSetAside();
    }
    const ChildEnvironment* previous = g_childEnvironment.exchange(made);
    (void)previous; // never freed: a child may be starting from it
    return RIGHTSDROP_DROPPED;
}

bool HasDroppedRights()
{
    return g_childEnvironment.load() != nullptr;
}

char* const* GetChildEnvironment()
{
    const ChildEnvironment* made = g_childEnvironment.load();
    return made != nullptr ? made->pointers.data() : environ;
}

bool GetDroppedHomeFolder(std::string* out)
{
    const std::string* home = g_droppedHome.load();
    if (home == nullptr)
    {
        return false;
    }
    *out = *home;
    return true;
}
} // namespace Halvorne::Platform
