/*
 * Turns an error code and its details into finished text for the user. LoadErrorCatalogs builds a
 * catalogue for each table row and selects the GUI's language; the message functions then find a
 * catalogue by prefix, fetch the text and let FilledText complete it. All of them share one static
 * map, so before loading and after freeing every message comes out empty. A pointer from
 * FindErrorCatalog is valid only until the catalogues are freed or loaded again.
 */
#include "bootstrap/catalogues/ErrorCatalogs.h"

#include "bootstrap/catalogues/MessagePlaceholders.h"
#include "bootstrap/neighbours/GuiInterface.h"

#include <map>
#include <memory>

namespace Bootstrapper
{
namespace Catalogues
{
extern const unsigned char kAgentCatalogue[];
extern const std::size_t kAgentCatalogueSize;
extern const unsigned char kAgentCatalogueStandIns[];
extern const std::size_t kAgentCatalogueStandInsSize;
extern const unsigned char kBootstrapperCatalogue[];
extern const std::size_t kBootstrapperCatalogueSize;
extern const unsigned char kBootstrapperCatalogueStandIns[];
extern const std::size_t kBootstrapperCatalogueStandInsSize;
} // namespace Catalogues

const CatalogTableEntry kErrorCatalogTable[] = {
    {"AGT", Catalogues::kAgentCatalogue, Catalogues::kAgentCatalogueSize, Catalogues::kAgentCatalogueStandIns,
     Catalogues::kAgentCatalogueStandInsSize},
    {"BTS", Catalogues::kBootstrapperCatalogue, Catalogues::kBootstrapperCatalogueSize,
     Catalogues::kBootstrapperCatalogueStandIns, Catalogues::kBootstrapperCatalogueStandInsSize},
    {nullptr, nullptr, 0, nullptr, 0},
};

namespace
{
struct ErrorCatalogs
{
    std::map<std::string, std::unique_ptr<ErrorCatalog>> catalogs;
    std::string language;
};

// Constructed on first use, so callers do not depend on the order in which static objects are
// initialised.
ErrorCatalogs& Catalogs()
{
    static ErrorCatalogs catalogs;
    return catalogs;
}

std::string FilledText(const ErrorCatalog& catalog, const char* text, const ErrorDetails& details)
{
    std::string message = text;
    // An empty value says no more than a missing one: both show the stand-in.
    ErrorDetails values;
    // Empty values must be left out here, because the emplace below does not overwrite a key that
    // is already present.
    for (const auto& [key, value] : details)
    {
        if (!value.empty())
        {
            values.emplace(key, value);
        }
    }
    for (const std::string& key : PlaceholderKeys(message))
    {
        if (!values.count(key))
        {
            const char* standIn = catalog.GetStandIn(key);
            values.emplace(key, standIn ? standIn : "");
        }
    }
    FillMessagePlaceholders(message, values);
    return message;
}
} // namespace

void LoadErrorCatalogs()
{
    ErrorCatalogs& state = Catalogs();
    state.language = GetCurrentLanguage();
    for (const CatalogTableEntry* entry = kErrorCatalogTable; entry->prefix; ++entry)
    {
        auto catalog = std::make_unique<ErrorCatalog>(entry->blob, entry->size, entry->standIns, entry->standInsSize);
        // An unknown language leaves enUS selected.
        (void)catalog->SetLocale(state.language.c_str());
        // Loading again replaces the earlier catalogue of this prefix and destroys it.
        state.catalogs[entry->prefix] = std::move(catalog);
    }
}

void FreeErrorCatalogs()
{
    Catalogs().catalogs.clear();
}

// A catalogue without this locale keeps its former one, so after a switch the two may answer in
// different languages.
void SetErrorCatalogLanguage(const std::string& code)
{
    for (auto& [prefix, catalog] : Catalogs().catalogs)
    {
        (void)catalog->SetLocale(code.c_str());
    }
}

const ErrorCatalog* FindErrorCatalog(const std::string& prefix)
{
    const auto& catalogs = Catalogs().catalogs;
    const auto found = catalogs.find(prefix);
    return found == catalogs.end() ? nullptr : found->second.get();
}

std::string GetErrorMessage(int code, const ErrorDetails& details)
{
    const ErrorCatalog* catalog = FindErrorCatalog("BTS");
    const char* text = catalog ? catalog->GetMessage(static_cast<std::uint32_t>(code)) : nullptr;
    return text ? FilledText(*catalog, text, details) : std::string();
}

std::string GetAgentErrorMessage(int code, const ErrorDetails& details)
{
    const ErrorCatalog* catalog = FindErrorCatalog("AGT");
    // An "AGT" catalogue that is not loaded gives an empty text; the fallback to 1001 serves only
    // codes that a loaded catalogue lacks.
    if (!catalog)
    {
        return {};
    }
    if (const char* text = catalog->GetMessage(static_cast<std::uint32_t>(code)))
    {
        return FilledText(*catalog, text, details);
    }
    // A code the catalogue does not know: the generic text in the user's language, with
    // the code; the exception's own details (the Agent's words among them) are not used.
    return GetErrorMessage(1001, {{"error_code", std::to_string(code)}});
}
} // namespace Bootstrapper
