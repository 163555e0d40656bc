/*
 * Checks an install form for section errors and copies its defaults into the local answers.
 */
#include "agent/records/InstallForm.h"

namespace Agent
{
bool InstallForm::HasErrors() const
{
    // The game folder's warning does not count as an error.
    return eula.error != 0 || language.error != 0 || gameFolder.error != 0 || authentication.error != 0 ||
           codrel.error != 0;
}

void InstallForm::FillDefaults(LocalRequestInfo& info) const
{
    info.eulaAccepted = eula.eula;
    info.authenticationKey = authentication.authenticationKey;
    info.languages = language.languages;
    // The empty case is split off because front() on an empty vector is undefined.
    info.primaryLanguage = language.languages.empty() ? std::string() : language.languages.front();
    info.gameFolder = gameFolder.gameFolder;
    info.expansionLevel = 0;
}
} // namespace Agent
