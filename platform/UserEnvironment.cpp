// The environment an elevated run is started with, kept aside until its drop of rights.
#include "platform/UserEnvironment.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Halvorne::Platform
{
namespace
{
// Constant-initialised: set before the program's own static objects are made. The
// environment kept stays here for good (a reader may still hold it after the drop);
// g_setAside says whether it is set aside still.
std::atomic<char**> g_kept{nullptr};
std::atomic<bool> g_setAside{false};

// The variables of the given environment the clean one keeps as they are.
constexpr const char* kKept[] = {"PKEXEC_UID", "SUDO_UID", "HALVORNE_SHARED_DATA_DIR"};

// Root's own, as pkexec and sudo set them for root.
char g_path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
char g_home[] = "HOME=/root";
char g_user[] = "USER=root";
char g_logname[] = "LOGNAME=root";

// The entry's value when it is name's, else null.
const char* ValueOf(const char* entry, const char* name)
{
    const std::size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

const char* Find(char* const* environment, const char* name)
{
    for (; environment != nullptr && *environment != nullptr; ++environment)
    {
        if (const char* value = ValueOf(*environment, name))
        {
            return value;
        }
    }
    return nullptr;
}

// Whether the argument, its leading blanks and quotes passed over, is the relaunch's
// option (the command line reads it so, in every form it takes).
bool IsElevatedOption(const char* argument)
{
    while (*argument == ' ' || *argument == '\t' || *argument == '"' || *argument == '\n' || *argument == '\r' ||
           *argument == '\f' || *argument == '\v')
    {
        ++argument;
    }
    return std::strncmp(argument, "--elevated", 10) == 0;
}
} // namespace

bool StartsAsRootForAnotherUser(int argc, char* const* argv, char* const* envp)
{
    if (geteuid() != 0)
    {
        return false;
    }
    if (Find(envp, "PKEXEC_UID") != nullptr || Find(envp, "SUDO_UID") != nullptr)
    {
        return true;
    }
    for (int i = 1; argv != nullptr && i < argc && argv[i] != nullptr; ++i)
    {
        if (IsElevatedOption(argv[i]))
        {
            return true;
        }
    }
    return false;
}

bool SetUserEnvironmentAside(int argc, char* const* argv, char** envp)
{
    if (envp == nullptr || g_kept.load() != nullptr || !StartsAsRootForAnotherUser(argc, argv, envp))
    {
        return false;
    }
    std::size_t count = 0;
    while (envp[count] != nullptr)
    {
        ++count;
    }
    // The entries themselves stay where they are: the process's own for its whole life.
    auto** kept = static_cast<char**>(std::malloc((count + 1) * sizeof(char*)));
    if (kept != nullptr)
    {
        std::memcpy(kept, envp, (count + 1) * sizeof(char*));
    }
    // The clean environment takes the array's own places (the C library makes environ of
    // this very array after the pre-initialisation): first what says whom the run works
    // for, then what root's own needs, as far as the places go.
    std::size_t used = 0;
    for (const char* name : kKept)
    {
        for (std::size_t i = 0; kept != nullptr && i < count; ++i)
        {
            if (ValueOf(kept[i], name) != nullptr)
            {
                envp[used++] = kept[i];
                break;
            }
        }
    }
    for (char* entry : {g_path, g_home, g_user, g_logname})
    {
        if (used < count)
        {
            envp[used++] = entry;
        }
    }
    envp[used] = nullptr;
    g_kept.store(kept);
    g_setAside.store(kept != nullptr);
    return true;
}

char* const* GetSetAsideEnvironment()
{
    return g_setAside.load() ? g_kept.load() : nullptr;
}

const char* GetUserVariable(const char* name)
{
    char* const* kept = GetSetAsideEnvironment();
    return kept != nullptr ? Find(kept, name) : std::getenv(name);
}

void EndUserEnvironmentSetAside()
{
    g_setAside.store(false);
}
} // namespace Halvorne::Platform
