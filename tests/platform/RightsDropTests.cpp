// Giving up root for good: only an elevated run does, to its invoking user's ids and
// groups, with no way back, and root's home is not the user's. Each case runs in a
// child of its own, since the drop cannot be undone.
#include "platform/RightsDrop.h"

#include "platform/SpecialFolders.h"

#include "tests/support/ChildCheck.h"
#include "tests/support/OtherUser.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace Halvorne::Platform;

namespace
{
using TestSupport::InChild;

constexpr uid_t kInvoking = 4343; // no entry in the user database
constexpr uid_t kNobody = 65534;  // Debian's "nobody": an entry, home /nonexistent

// The value of name in a child environment, or "-" when it has none.
std::string Variable(char* const* environment, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (; *environment != nullptr; ++environment)
    {
        if (std::strncmp(*environment, name, length) == 0 && (*environment)[length] == '=')
        {
            return *environment + length + 1;
        }
    }
    return "-";
}

void SetVariables(const char* pkexec, const char* sudo, const char* home)
{
    pkexec ? ::setenv("PKEXEC_UID", pkexec, 1) : ::unsetenv("PKEXEC_UID");
    sudo ? ::setenv("SUDO_UID", sudo, 1) : ::unsetenv("SUDO_UID");
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
}

TEST(RightsDrop, NothingToGiveUpWithoutAnInvokingUser)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    EXPECT_EQ(InChild([&] {
                  SetVariables(nullptr, nullptr, "/root");
                  REQUIRE(!IsElevatedRun());
                  std::string failure;
                  REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_NOT_ELEVATED);
                  REQUIRE(::geteuid() == 0);
                  return 0;
              }),
              0);
    // Not root at all: nothing to give up either.
    EXPECT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [] {
                                         ::setenv("PKEXEC_UID", "4343", 1);
                                         std::string failure;
                                         return !IsElevatedRun() &&
                                                DropToInvokingUser(&failure) == RIGHTSDROP_NOT_ELEVATED;
                                     }),
              0);
}

TEST(RightsDrop, AVariableThatNamesNoUserFailsClosed)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // Root, "abc", the kernel's "no user": the run cannot tell whom it works for. It
    // counts as elevated (everything it does is guarded as such) and the drop fails,
    // which stops the run; it never goes on as root as if it were root's own.
    struct Case
    {
        const char* pkexec;
        const char* sudo;
    } cases[] = {{"0", nullptr}, {nullptr, "0"}, {"abc", "4343"}, {"4294967295", nullptr}, {"", nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pkexec ? c.pkexec : "-") + "/" + (c.sudo ? c.sudo : "-"));
        EXPECT_EQ(InChild([&] {
                      SetVariables(c.pkexec, c.sudo, "/root");
                      REQUIRE(IsElevatedRun());
                      std::string failure;
                      REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_FAILED);
                      REQUIRE(failure.find(c.pkexec ? "PKEXEC_UID" : "SUDO_UID") != std::string::npos);
                      return 0;
                  }),
                  0);
    }
}

TEST(RightsDrop, AnElevatedRunBecomesItsInvokingUserForGood)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    EXPECT_EQ(InChild([] {
                  SetVariables(nullptr, "4343", "/root");
                  REQUIRE(IsElevatedRun());
                  std::string failure;
                  REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_DROPPED);
                  uid_t real = 0, effective = 0, saved = 0;
                  REQUIRE(::getresuid(&real, &effective, &saved) == 0);
                  REQUIRE(real == kInvoking && effective == kInvoking && saved == kInvoking);
                  gid_t greal = 0, geffective = 0, gsaved = 0;
                  REQUIRE(::getresgid(&greal, &geffective, &gsaved) == 0);
                  REQUIRE(greal == kInvoking && geffective == kInvoking && gsaved == kInvoking);
                  REQUIRE(::getgroups(0, nullptr) == 0); // root's groups are gone
                  REQUIRE(::setuid(0) != 0 && ::seteuid(0) != 0 && ::geteuid() == kInvoking);
                  REQUIRE(!IsElevatedRun());
                  // A user without an entry has no home to put in root's place.
                  std::string home;
                  REQUIRE(!GetDroppedHomeFolder(&home));
                  REQUIRE(GetHomeFolder(&home) && home == "/root");
                  return 0;
              }),
              0);
}

TEST(RightsDrop, AUserOfTheDatabaseKeepsItsGroupsAndGetsItsHomeForRoots)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    passwd* nobody = ::getpwuid(kNobody);
    if (nobody == nullptr)
    {
        GTEST_SKIP() << "no user " << kNobody;
    }
    const gid_t group = nobody->pw_gid;
    const std::string nobodyHome = nobody->pw_dir;
    passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    struct Case
    {
        const char* home;
        std::string expected;
    } cases[] = {{rootHome.c_str(), nobodyHome}, {nullptr, nobodyHome}, {"/srv/chosen", "/srv/chosen"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.home ? c.home : "(no HOME)");
        EXPECT_EQ(InChild([&] {
                      SetVariables("65534", nullptr, c.home);
                      std::string failure;
                      REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_DROPPED);
                      REQUIRE(::getuid() == kNobody && ::getgid() == group);
                      gid_t groups[64];
                      const int count = ::getgroups(64, groups);
                      REQUIRE(count >= 1);
                      for (int i = 0; i < count; ++i)
                      {
                          REQUIRE(groups[i] != 0);
                      }
                      std::string home;
                      REQUIRE(GetHomeFolder(&home) && home == c.expected);
                      return 0;
                  }),
                  0);
    }
}
// Programs started after the drop see the user's names, and its home where root's was,
// not what sudo and pkexec left for root; the process's own variables stay as they are.
TEST(RightsDrop, ChildrenStartedAfterTheDropGetTheUsersNamesAndHome)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    passwd* nobody = ::getpwuid(kNobody);
    if (nobody == nullptr)
    {
        GTEST_SKIP() << "no user " << kNobody;
    }
    const std::string nobodyName = nobody->pw_name;
    const std::string nobodyHome = nobody->pw_dir;
    passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    struct Case
    {
        const char* pkexec;
        const char* home;
        std::string expectedHome;
        std::string name; // USER and LOGNAME
    };
    const Case cases[] = {
        {"65534", rootHome.c_str(), nobodyHome, nobodyName},
        {"65534", nullptr, nobodyHome, nobodyName},
        {"65534", "/srv/chosen", "/srv/chosen", nobodyName},
        // No entry in the database: nothing of root's is passed on.
        {"4343", rootHome.c_str(), "-", "-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pkexec) + " " + (c.home ? c.home : "(no HOME)"));
        EXPECT_EQ(InChild(
                      [&]
                      {
                          SetVariables(c.pkexec, nullptr, c.home);
                          ::setenv("USER", "root", 1);
                          ::setenv("LOGNAME", "root", 1);
                          ::setenv("KEPT", "1", 1);
                          REQUIRE(GetChildEnvironment() == environ);
                          std::string failure;
                          REQUIRE(DropToInvokingUser(&failure) == RIGHTSDROP_DROPPED);
                          char* const* environment = GetChildEnvironment();
                          REQUIRE(environment != environ);
                          REQUIRE(Variable(environment, "HOME") == c.expectedHome);
                          REQUIRE(Variable(environment, "USER") == c.name);
                          REQUIRE(Variable(environment, "LOGNAME") == c.name);
                          REQUIRE(Variable(environment, "KEPT") == "1");
                          REQUIRE(Variable(environment, "PKEXEC_UID") == c.pkexec);
                          REQUIRE(std::string(std::getenv("USER")) == "root");
                          REQUIRE(std::string(std::getenv("LOGNAME")) == "root");
                          return 0;
                      }),
                  0);
    }
}
} // namespace
