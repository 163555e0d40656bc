#pragma once
// The two compiled catalogues, "BTS" (the bootstrapper's codes) and "AGT" (the Agent's),
// loaded in the language of the GUI and switched with it. Loaded and freed by the
// Bootstrap object on the thread that owns it; read from the worker and GUI threads.
// Not locked: the blobs are read-only and the map changes only when the owner says.

#include "bootstrap/catalogues/ErrorCatalog.h"
#include "bootstrap/catalogues/ErrorDetails.h"

#include <cstddef>
#include <string>

namespace Bootstrapper
{
struct CatalogTableEntry
{
    const char* prefix; // null ends the table
    const unsigned char* blob;
    std::size_t size;
    const unsigned char* standIns; // the words for placeholders an error gives no value
    std::size_t standInsSize;
};

// {"AGT", ...}, {"BTS", ...}, {null}.
extern const CatalogTableEntry kErrorCatalogTable[];

void LoadErrorCatalogs();
void FreeErrorCatalogs();
void SetErrorCatalogLanguage(const std::string& code);
// The loaded catalogue of that prefix, or null.
[[nodiscard]] const ErrorCatalog* FindErrorCatalog(const std::string& prefix);

// The "BTS" text of code with its placeholders filled; empty when the catalogues are
// not loaded or the code has no text. A text never shows a placeholder: one whose value
// the details lack, or give empty, shows the catalogue's stand-in for it in the current
// language ("(name unknown)", "no details were given").
[[nodiscard]] std::string GetErrorMessage(int code, const ErrorDetails& details);
// The "AGT" text of code, filled; for a code "AGT" does not know, the "BTS" text 1001
// with {error_code} the code in decimal (the details given are not used then).
[[nodiscard]] std::string GetAgentErrorMessage(int code, const ErrorDetails& details);
} // namespace Bootstrapper
