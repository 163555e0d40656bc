#pragma once
// The special folders of the desktop platform, placed on Linux. Each is read from the
// environment first, so tests (and unusual installs) can move it; a value that is not an
// absolute path is ignored, as the XDG base-directory rules require. Nothing is created
// here. Results never end in '/', except the root folder itself.
//
//   folder                 variable                   default
//   home                   HOME                       the password database's entry
//   preferences            XDG_CONFIG_HOME            <home>/.config
//   user library           XDG_DATA_HOME              <home>/.local/share
//   temporary items        TMPDIR                     /tmp
//   shared user data       HALVORNE_SHARED_DATA_DIR   /var/lib
//   the maker's shared     HALVORNE_SHARED_FOLDER     <shared user data>/Halvorne
//   data folder

#include <string>

namespace Halvorne::Platform
{
constexpr const char* kSharedDataVariable = "HALVORNE_SHARED_DATA_DIR";
constexpr const char* kSharedFolderVariable = "HALVORNE_SHARED_FOLDER";
constexpr const char* kDefaultSharedData = "/var/lib";
constexpr const char* kMakerFolderName = "Halvorne";

// Each answers false when the folder cannot be placed (no home for the user).
[[nodiscard]] bool GetHomeFolder(std::string* out);
[[nodiscard]] bool GetConfigHome(std::string* out);
[[nodiscard]] bool GetDataHome(std::string* out);
[[nodiscard]] bool GetTemporaryFolder(std::string* out);
[[nodiscard]] bool GetSharedUserDataFolder(std::string* out);
[[nodiscard]] bool GetMakerSharedFolder(std::string* out);
} // namespace Halvorne::Platform
