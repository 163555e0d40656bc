#pragma once
// The special folders the bootstrap application names by kind, as the folder finder's
// request for them: the domain it looks in, the folder's four-character type and
// whether a missing folder is created. The Linux folders themselves come from
// GetSpecialFolder; this table keeps the request each kind stands for.

#include "core/base/Types.h"

namespace Bootstrapper::Platform
{
enum FolderDomain : int
{
    FOLDER_DOMAIN_ON_APPROPRIATE_DISK = -32767,
    FOLDER_DOMAIN_USER = -32763,
};

// A four-character code as a big-endian number: "desk" is 0x6465736B.
[[nodiscard]] constexpr Halvorne::u32 FolderTypeCode(const char (&code)[5])
{
    return static_cast<Halvorne::u32>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<Halvorne::u32>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<Halvorne::u32>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<Halvorne::u32>(static_cast<unsigned char>(code[3]));
}

constexpr Halvorne::u32 kFolderTypeDesktop = FolderTypeCode("desk");
constexpr Halvorne::u32 kFolderTypeDocuments = FolderTypeCode("docs");
constexpr Halvorne::u32 kFolderTypePreferences = FolderTypeCode("pref");
constexpr Halvorne::u32 kFolderTypeSharedUserData = FolderTypeCode("sdat");
constexpr Halvorne::u32 kFolderTypeFonts = FolderTypeCode("flnt");

// Kinds 2 desktop, 3 documents, 4 preferences, 5 shared user data, 6 fonts (as
// GetSpecialFolder has them); any other kind leaves the outputs as they are.
void GetFolderTypeFor(int kind, int& domain, Halvorne::u32& type, bool& create);
} // namespace Bootstrapper::Platform
