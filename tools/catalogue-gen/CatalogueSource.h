#pragma once
// The error catalogues' text sources and the binary blob built from them.
//
// A source names its catalogue and gives texts per locale:
//
//   # comment
//   catalogue BTS
//   [enUS]
//   12 The disk is full.
//   13 The file {filename} is in use.
//   [deDE]
//   12 Die Festplatte ist voll.
//
// The enUS section lists every id, in ascending order; another locale's section may
// give any subset of those ids, and the others take the enUS text. A text runs to the
// end of its line as written ("\n" stays two characters). enGB shares the enUS block
// and ptPT the ptBR block, so no section may be given for those two.
//
// The blob (all integers 32-bit little-endian, offsets in bytes):
//   tag: the 3-letter prefix and a NUL | locale count L | id count N | N ids, ascending
//   | L entries {4-character locale code, offset of its block from the blob's start}
//   | the blocks, in the order the locale table first names them: N text offsets from
//   the block's start (the first is 4 N), then the NUL-terminated texts.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CatalogueGen
{
// The locale table's codes in order, and which block each uses.
extern const char* const kLocales[16];
// The code whose block a locale shares ("enUS" for "enGB"), or the code itself.
const char* BlockLocale(const std::string& code);

struct CatalogueSource
{
    std::string prefix;
    std::vector<std::uint32_t> ids;
    // Locale code -> id -> text; "enUS" has every id.
    std::map<std::string, std::map<std::uint32_t, std::string>> texts;
};

// False with a reason ("line 12: ...") for a malformed source.
bool ParseSource(const std::string& text, CatalogueSource& out, std::string& error);
std::vector<std::uint8_t> BuildBlob(const CatalogueSource& source);
// A C++ file defining `extern const unsigned char <symbol>[]` and `<symbol>Size`
// in namespace Bootstrapper::Catalogues.
std::string WriteCppSource(const std::vector<std::uint8_t>& blob, const std::string& symbol);
} // namespace CatalogueGen
