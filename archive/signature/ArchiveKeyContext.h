#pragma once
// A key context kept with an archive: three byte strings and a text that a caller
// stores for the archive's signature work. Nothing in the library reads them back; the
// context is wiped with zeros and freed when the archive is torn down, and its
// presence makes that teardown report false.

#include "archive/handles/ArchiveHandle.h"
#include "core/base/Types.h"

#include <string>
#include <vector>

namespace System_Vorna
{
struct ArchiveKeyContext
{
    ArchiveKeyContext();
    ~ArchiveKeyContext(); // wipes every string
    ArchiveKeyContext(const ArchiveKeyContext&) = delete;
    ArchiveKeyContext& operator=(const ArchiveKeyContext&) = delete;

    std::vector<Halvorne::u8> first;  // room for 4 bytes from the start
    std::vector<Halvorne::u8> second; // 256
    std::vector<Halvorne::u8> third;  // 256
    std::string text;
};
} // namespace System_Vorna

// Creates the archive's context on first use and replaces its strings and text with
// copies (a null pointer gives an empty one). False for an invalid handle or when
// memory runs out (the context then keeps what it held).
[[nodiscard]] bool SFileSetArchiveKeyContext(ArchiveHandle archive, const Halvorne::u8* first,
                                             Halvorne::u32 firstLength, const Halvorne::u8* second,
                                             Halvorne::u32 secondLength, const Halvorne::u8* third,
                                             Halvorne::u32 thirdLength, const char* text);
