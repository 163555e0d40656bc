/*
 * Starts the running test program a second time from a bundle path and reports how it ended. The
 * constructor links or copies the program found through /proc/self/exe into the folder, and Run
 * starts that copy with a gtest filter and a marker in its environment. InBundle looks for the
 * marker in the child.
 */
#include "tests/support/TestBundle.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace TestSupport
{
namespace
{
constexpr const char* kMarker = "HALVORNE_TEST_IN_BUNDLE";
} // namespace

bool InBundle()
{
    const char* value = std::getenv(kMarker);
    return value != nullptr && value[0] == '1';
}

TestBundle::TestBundle()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path folder = fs::path(m_dir.Path()) / "Test.app" / "Contents" / "MacOS";
    fs::create_directories(folder, error);
    // create_directories resets error, so a failed read_symlink shows only in the empty self.
    if (self.empty() || error)
    {
        std::fprintf(stderr, "cannot make the test bundle in %s\n", m_dir.Path().c_str());
        std::abort();
    }
    // The same name as the program: a bundle's executable is named after it or alone.
    const fs::path executable = folder / self.filename();
    fs::create_hard_link(self, executable, error);
    // A hard link cannot cross file systems, for instance when TMPDIR is a mount of its own; a
    // copy then takes its place.
    if (error && !fs::copy_file(self, executable, error))
    {
        std::fprintf(stderr, "cannot put %s into the test bundle\n", self.c_str());
        std::abort();
    }
    m_executable = executable.string();
}

int TestBundle::Run(const std::string& test) const
{
    const std::string filter = "--gtest_filter=" + test;
    char* arguments[] = {const_cast<char*>(m_executable.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(kMarker) + "=1");
    std::vector<char*> environment;
    for (std::string& variable : variables)
    {
        // These pointers lead into the strings of variables, which must not grow or change from
        // here until the spawn.
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, m_executable.c_str(), nullptr, nullptr, arguments, environment.data()) != 0)
    {
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace TestSupport
