#pragma once
// The environment of a run folder for the tests that run the real program.

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace SetupRunTesting
{
// This process's environment without what a run folder sets (and without the display
// unless keepDisplay), followed by the run folder's own config, data, home, temporary and
// shared folders, made here.
inline std::vector<std::string> RunFolderEnvironment(const TestSupport::TempDir& dir, bool keepDisplay)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        if (text.rfind("HALVORNE_", 0) != 0 && text.rfind("XDG_", 0) != 0 && text.rfind("HOME=", 0) != 0 &&
            text.rfind("TMPDIR=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            (keepDisplay || text.rfind("DISPLAY=", 0) != 0))
        {
            environment.push_back(text);
        }
    }
    for (const char* folder : {"config", "data", "home", "tmp", "shared"})
    {
        std::filesystem::create_directories(dir / folder);
    }
    environment.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
    environment.push_back("XDG_DATA_HOME=" + (dir / "data"));
    environment.push_back("HOME=" + (dir / "home"));
    environment.push_back("TMPDIR=" + (dir / "tmp"));
    environment.push_back("HALVORNE_SHARED_DATA_DIR=" + (dir / "shared"));
    return environment;
}

} // namespace SetupRunTesting
