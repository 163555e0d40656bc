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
//   {filename} (name unknown)
//   [deDE]
//   12 #c072c94e Die Festplatte ist voll.
//   {filename} #1adff135 (Name unbekannt)
//
// The enUS section lists every id, in ascending order; another locale's section may
// give any subset of those ids, and the others take the enUS text. A text runs to the
// end of its line as written ("\n" stays two characters). enGB shares the enUS block
// and ptPT the ptBR block, so no section may be given for those two.
//
// Every translated line carries the mark of the English text it was made from
// (tools/translation-marks/EnglishMark.h): a source whose English text changed while a
// translation stayed as it was is refused.
//
// A line "{key} words" gives the words that stand in for the placeholder {key} when the
// details of an error lack its value (or give it empty), so that no text ever shows a
// placeholder. enUS gives one for every placeholder any text of the catalogue holds, and
// one for no other key; the other locales translate them like texts.
//
// The blob (all integers 32-bit little-endian, offsets in bytes):
//   tag: the 3-letter prefix and a NUL | locale count L | id count N | N ids, ascending
//   | L entries {4-character locale code, offset of its block from the blob's start}
//   | the blocks, in the order the locale table first names them: N text offsets from
//   the block's start (the first is 4 N), then the NUL-terminated texts.
//
// The stand-ins are a table of their own beside the blob: for each of the 16 locales, in
// the locale table's order, and each key in byte order, the NUL-terminated locale code,
// key and words (the locale's own or the enUS ones); an empty locale code ends it.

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
    // Locale code -> placeholder key -> the words standing in for a missing value; "enUS"
    // has every key.
    std::map<std::string, std::map<std::string, std::string>> standIns;
};

// False with a reason ("line 12: ...") for a malformed source.
bool ParseSource(const std::string& text, CatalogueSource& out, std::string& error);
std::vector<std::uint8_t> BuildBlob(const CatalogueSource& source);
std::vector<std::uint8_t> BuildStandIns(const CatalogueSource& source);
// A C++ file defining `extern const unsigned char <symbol>[]` and `<symbol>Size`, and
// `<symbol>StandIns[]` and `<symbol>StandInsSize`, in namespace Bootstrapper::Catalogues.
std::string WriteCppSource(const std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& standIns,
                           const std::string& symbol);
} // namespace CatalogueGen
