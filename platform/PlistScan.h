#pragma once
// A few keys of the root dictionary of an XML property list (a bundle's Info.plist),
// read into fixed buffers with no allocation and no lock, for code that may not touch
// the heap: a crash handler naming a bundle. PropertyList.h reads the whole tree; this
// reads the text once, byte by byte, keeps only the asked keys' values, and gives up on
// what it cannot follow alone.
//
// The answer, when the scan gives one, is what ReadPropertyList gives for the keys (a
// key given twice has its last value). The scan gives none (false) for a list whose root
// is no dictionary, an entity reference other than the five predefined ones and
// character references (only a document type's internal subset could define one, and
// one with an internal subset is refused too), a malformed tag, nesting beyond
// kMaxPlistDepth, or a file beyond kMaxPlistScanBytes. Malformed XML that the scan can
// still follow may give an answer where ReadPropertyList refuses the file.

#include "platform/PropertyList.h"

#include <cstddef>

namespace Halvorne::Platform
{
constexpr std::size_t kMaxPlistScanBytes = 1u << 20;
// A value's text is cut to this less its terminator.
constexpr std::size_t kPlistFieldBytes = 128;

enum PlistFieldKind : int
{
    PLISTFIELD_ABSENT = 0,
    PLISTFIELD_STRING = 1,
    PLISTFIELD_INTEGER = 2, // the text as written between the tags
    PLISTFIELD_OTHER = 3,   // any other kind of value
};

struct PlistField
{
    const char* key = nullptr; // asked for; keys longer than 63 bytes are never found
    PlistFieldKind kind = PLISTFIELD_ABSENT;
    char text[kPlistFieldBytes] = {};
    bool cut = false; // the text did not fit
};

// Fills the fields from the text; false when the scan gives no answer (every field is
// then absent).
[[nodiscard]] bool ScanPlistText(const char* text, std::size_t size, PlistField* fields, std::size_t count);
// The same for a file, read through a small buffer: it must be a regular file (opened
// without blocking, so a FIFO put in its place holds nobody up).
[[nodiscard]] bool ScanPlistFile(const char* path, PlistField* fields, std::size_t count);
// The value of an integer's text: blanks around an optional sign and decimal digits.
// False for anything else, or a value beyond 64 bits.
[[nodiscard]] bool ReadPlistIntegerText(const char* text, long long* out);
} // namespace Halvorne::Platform
