#pragma once
// File flags of the desktop platform (chflags) on Linux: the file attribute
// FS_IMMUTABLE_FL (FS_IOC_GETFLAGS / FS_IOC_SETFLAGS) stands for both of its immutable
// flags. File systems without attributes report none. Only regular files and folders
// are examined; links are never followed and other kinds report none.

namespace Halvorne::Platform
{
constexpr unsigned kFlagUserImmutable = 0x2;       // UF_IMMUTABLE
constexpr unsigned kFlagSystemImmutable = 0x20000; // SF_IMMUTABLE
constexpr unsigned kFlagsImmutable = kFlagUserImmutable | kFlagSystemImmutable;

// The entry's flags (0 when its file system keeps none); false when the entry cannot be
// examined at all.
[[nodiscard]] bool GetFileFlags(const char* path, unsigned* flags);
// Clears the immutable attribute; true when it is clear afterwards. Clearing it needs
// CAP_LINUX_IMMUTABLE.
[[nodiscard]] bool ClearImmutableAttribute(const char* path);
// Sets it (used by tests of the repair); false where the file system or the caller's
// rights do not allow it.
[[nodiscard]] bool SetImmutableAttribute(const char* path);

// The same for an entry held by a descriptor (one opened with O_PATH | O_NOFOLLOW will
// do): the look and the change act on exactly that entry, whatever is renamed meanwhile.
[[nodiscard]] bool GetFileFlagsOf(int descriptor, unsigned* flags);
[[nodiscard]] bool ClearImmutableAttributeOf(int descriptor);
} // namespace Halvorne::Platform
