#pragma once
// The install form the Agent asked to be answered, section by section.

#include "agent/records/LocalRequestInfo.h"

#include "core/memory/RefCounted.h"

#include <string>
#include <vector>

namespace Agent
{
struct FormGameFolder
{
    int error = 0;
    int warning = 0;
    std::string defaultFolder; // "default"
    std::string folderName;    // "dirname"
    long long requiredSpace = 0;
    bool replaceInstall = false;
    std::string gameFolder; // "game_dir"
};

struct FormAuthentication
{
    std::vector<std::string> urls;
    std::string authenticationKey; // forwarded; never logged
    int error = 0;
};

struct FormCodrel
{
    std::string codrelPath;
    std::string codrelFolder;
    std::string codrelTorrent;
    int error = 0;
};

struct FormLanguage
{
    std::vector<std::string> defaultLanguages;
    std::vector<std::string> availableLanguages;
    std::vector<std::string> languages;
    int error = 0;
};

struct FormEula
{
    std::string url;
    bool eula = false;
    int error = 0;
};

class InstallForm : public Halvorne::Lock::RefCounted
{
public:
    // Any section reports an error.
    [[nodiscard]] bool HasErrors() const;
    // The form's defaults as the local answers: the EULA flag, the authentication key,
    // the languages (the first also as the primary one), the game folder, expansion 0.
    void FillDefaults(LocalRequestInfo& info) const;

    FormGameFolder gameFolder;
    FormAuthentication authentication;
    FormCodrel codrel;
    FormLanguage language;
    FormEula eula;
    bool finalized = false;
};

// Offered beside the form; no reply carries it yet.
struct SystemRequirements
{
    std::string os;
    std::string memory;
    std::string cpu;
};
} // namespace Agent
