// The environment of a run that is root for another user: set aside at its start, a
// clean one of root's in its place, and the user's back at the drop of rights. Each case
// runs in a child of its own: the environment is the process's, and the drop cannot be
// undone.
#include "platform/UserEnvironment.h"

#include "platform/RightsDrop.h"

#include "tests/support/ChildCheck.h"
#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Halvorne::Platform;

namespace
{
using TestSupport::InChild;

constexpr uid_t kNobody = 65534; // Debian's "nobody": an entry, home /nonexistent

// What the user's session hands a root run through sudo -E: folders, files and modules
// of the user's own.
const std::vector<std::string> kUsersVariables = {
    "HOME=/home/someone",
    "XDG_CONFIG_HOME=/home/someone/.config",
    "XDG_CACHE_HOME=/home/someone/.cache",
    "TMPDIR=/home/someone/tmp",
    "FONTCONFIG_FILE=/home/someone/fonts.conf",
    "GTK_MODULES=/home/someone/libmine.so",
    "GIO_EXTRA_MODULES=/home/someone/gio",
    "OPENSSL_CONF=/home/someone/openssl.cnf",
    "GNUTLS_SYSTEM_PRIORITY_FILE=/home/someone/gnutls.conf",
    "DISPLAY=:7",
    "LANG=de_DE.UTF-8",
    "PATH=/home/someone/bin:/usr/bin",
    "HALVORNE_SHARED_DATA_DIR=/srv/shared",
    "USER=someone",
    "LOGNAME=someone",
};

// Replaces the whole environment with entries (setenv on a cleared one).
void UseEnvironment(const std::vector<std::string>& entries)
{
    ::clearenv();
    for (const std::string& entry : entries)
    {
        const std::size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::set<std::string> EntriesOf(char* const* environment)
{
    std::set<std::string> entries;
    for (; environment != nullptr && *environment != nullptr; ++environment)
    {
        entries.insert(*environment);
    }
    return entries;
}

std::vector<char*> Arguments(std::vector<std::string>& texts)
{
    std::vector<char*> arguments;
    for (std::string& text : texts)
    {
        arguments.push_back(text.data());
    }
    arguments.push_back(nullptr);
    return arguments;
}

const std::set<std::string> kRootsOwn = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME=/root",
    "USER=root",
    "LOGNAME=root",
};

TEST(UserEnvironment, ARootRunForAnotherUserGoesOnWithAnEnvironmentOfRootsOwn)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "a run for another user is root";
    }
    // Whichever way the run is root for another user: pkexec's variable, sudo's, or the
    // relaunch's option alone (one the user named no one in is the run's to refuse).
    struct Case
    {
        const char* what;
        std::vector<std::string> more;
        std::vector<std::string> arguments;
        std::set<std::string> kept;
    };
    const Case cases[] = {
        {"pkexec", {"PKEXEC_UID=4343"}, {"setup"}, {"PKEXEC_UID=4343"}},
        {"sudo", {"SUDO_UID=4343", "SUDO_USER=someone"}, {"setup"}, {"SUDO_UID=4343"}},
        {"a value that names nobody", {"PKEXEC_UID=abc"}, {"setup"}, {"PKEXEC_UID=abc"}},
        {"the option", {}, {"setup", "--mode=setup", "--elevated"}, {}},
        {"the option among the others", {}, {"setup", "\"--elevated --mode=setup --locale=enUS\""}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InChild([&] {
                      std::vector<std::string> given = kUsersVariables;
                      given.insert(given.end(), c.more.begin(), c.more.end());
                      UseEnvironment(given);
                      std::vector<std::string> texts = c.arguments;
                      std::vector<char*> argv = Arguments(texts);
                      REQUIRE(SetUserEnvironmentAside(static_cast<int>(texts.size()), argv.data(), environ));
                      std::set<std::string> expected = kRootsOwn;
                      expected.insert(c.kept.begin(), c.kept.end());
                      expected.insert("HALVORNE_SHARED_DATA_DIR=/srv/shared");
                      REQUIRE(EntriesOf(environ) == expected);
                      for (const char* name : {"XDG_CONFIG_HOME", "TMPDIR", "FONTCONFIG_FILE", "GTK_MODULES",
                                               "OPENSSL_CONF", "GNUTLS_SYSTEM_PRIORITY_FILE", "DISPLAY", "LANG"})
                      {
                          REQUIRE(std::getenv(name) == nullptr);
                      }
                      // Kept whole, and asked without opening anything.
                      std::set<std::string> all(given.begin(), given.end());
                      REQUIRE(EntriesOf(GetSetAsideEnvironment()) == all);
                      REQUIRE(std::string(GetUserVariable("DISPLAY")) == ":7");
                      REQUIRE(GetUserVariable("WAYLAND_DISPLAY") == nullptr);
                      // Once only.
                      REQUIRE(!SetUserEnvironmentAside(static_cast<int>(texts.size()), argv.data(), environ));
                      return 0;
                  }),
                  0);
    }
}

TEST(UserEnvironment, TheCleanEnvironmentTakesNoMorePlacesThanTheGivenOne)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "a run for another user is root";
    }
    // What says whom the run works for comes first; root's own as far as places go.
    EXPECT_EQ(InChild([] {
                  UseEnvironment({"PKEXEC_UID=4343", "XDG_CONFIG_HOME=/home/someone/.config"});
                  char name[] = "setup";
                  char* argv[] = {name, nullptr};
                  REQUIRE(SetUserEnvironmentAside(1, argv, environ));
                  REQUIRE(EntriesOf(environ) ==
                          (std::set<std::string>{"PKEXEC_UID=4343",
                                                 "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
                  return 0;
              }),
              0);
}

TEST(UserEnvironment, OtherRunsKeepTheirEnvironment)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "needs root to tell root's own run";
    }
    // Root's own run (no variable, no option), and any run of another user's.
    EXPECT_EQ(InChild([] {
                  UseEnvironment(kUsersVariables);
                  char name[] = "setup";
                  char mode[] = "--mode=setup";
                  char* argv[] = {name, mode, nullptr};
                  REQUIRE(!SetUserEnvironmentAside(2, argv, environ));
                  REQUIRE(GetSetAsideEnvironment() == nullptr);
                  REQUIRE(std::string(std::getenv("XDG_CONFIG_HOME")) == "/home/someone/.config");
                  return 0;
              }),
              0);
    EXPECT_EQ(TestSupport::RunAsUser(4343,
                                     [] {
                                         UseEnvironment(kUsersVariables);
                                         ::setenv("PKEXEC_UID", "4343", 1);
                                         char name[] = "setup";
                                         char elevated[] = "--elevated";
                                         char* argv[] = {name, elevated, nullptr};
                                         return !SetUserEnvironmentAside(2, argv, environ) &&
                                                std::getenv("GTK_MODULES") != nullptr;
                                     }),
              0);
}

TEST(UserEnvironment, TheDropBringsTheUsersVariablesBackWithTheUsersHome)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "a run for another user is root";
    }
    const passwd* nobody = ::getpwuid(kNobody);
    if (nobody == nullptr)
    {
        GTEST_SKIP() << "no user " << kNobody;
    }
    const std::string nobodyName = nobody->pw_name;
    const std::string nobodyHome = nobody->pw_dir;
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    // pkexec leaves root's HOME (the user's comes instead), sudo -E the user's own.
    struct Case
    {
        std::string home;
        std::string expected;
    };
    const Case cases[] = {{rootHome, nobodyHome}, {"/home/someone", "/home/someone"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.home);
        EXPECT_EQ(InChild([&] {
                      std::vector<std::string> given = kUsersVariables;
                      std::replace(given.begin(), given.end(), std::string("HOME=/home/someone"), "HOME=" + c.home);
                      given.push_back("PKEXEC_UID=" + std::to_string(kNobody));
                      UseEnvironment(given);
                      char name[] = "setup";
                      char* argv[] = {name, nullptr};
                      REQUIRE(SetUserEnvironmentAside(1, argv, environ));
                      REQUIRE(!HasDroppedRights());
                      std::string failure;
                      REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_DROPPED);
                      REQUIRE(HasDroppedRights());
                      REQUIRE(GetSetAsideEnvironment() == nullptr);
                      // The run's own environment is the user's now, the one its children get.
                      REQUIRE(GetChildEnvironment() == environ);
                      std::set<std::string> expected;
                      for (const std::string& entry : given)
                      {
                          if (entry.rfind("HOME=", 0) != 0 && entry.rfind("USER=", 0) != 0 &&
                              entry.rfind("LOGNAME=", 0) != 0)
                          {
                              expected.insert(entry);
                          }
                      }
                      expected.insert("HOME=" + c.expected);
                      expected.insert("USER=" + nobodyName);
                      expected.insert("LOGNAME=" + nobodyName);
                      REQUIRE(EntriesOf(environ) == expected);
                      REQUIRE(std::string(std::getenv("GTK_MODULES")) == "/home/someone/libmine.so");
                      REQUIRE(std::string(GetUserVariable("DISPLAY")) == ":7");
                      return 0;
                  }),
                  0);
    }
}
} // namespace
