#pragma once
// The answers chosen on this machine for one game's install form.

#include "core/memory/RefCounted.h"

#include <string>
#include <vector>

namespace Agent
{
enum InstallType : int
{
    INSTALL_TYPE_TORRENT = 0,
    INSTALL_TYPE_DISK = 1,
};

// "torrent" or "disk" (any other value reads as "torrent").
[[nodiscard]] const char* GetInstallTypeName(InstallType type);

class LocalRequestInfo : public Halvorne::Lock::RefCounted
{
public:
    std::string gameFolder;
    int expansionLevel = 0;
    std::string primaryLanguage;
    std::string selectedAudioLocale;
    std::string selectedLocale;
    std::string shortcut;
    std::vector<std::string> languages;
    std::string authenticationKey; // forwarded as chosen; never logged
    bool eulaAccepted = false;
    bool finalized = false;
    InstallType installType = INSTALL_TYPE_TORRENT;
    std::string codrelText;
};
} // namespace Agent
