#pragma once
// Finding and accepting an archive's header in its file, and writing headers.
//
// The search starts at the record's header position and reads a 4096-byte window at
// a time. A user-data header ("VNQ\x1B") moves the search forward by its distance; a
// header candidate ("VNQ\x1A") is checked (version and size, the version-3 MD5, every
// table position against the file's size, a sane sector shift) and either accepted or
// the search moves on by 512 bytes (not with flag 0x8, which wants the header at the
// start). With flag 0x20 the last of several archives stored back to back is taken.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
// Sector shifts above this are refused: 512 << 16 is a 32 MiB sector.
constexpr u32 kMaxSectorShift = 16;
constexpr u32 kHeaderWindowBytes = 4096;

[[nodiscard]] bool OpenArchive(Archive* archive, u32 flags, ArchiveHandle* out);
// Writes the record's header at position 0 of its stream.
[[nodiscard]] bool StoreArchiveHeader(Archive* archive);
// Writes the user-data header for u bytes of user data at position 0 and places the
// archive header behind it (room for per-chunk MD5s of the user data included).
[[nodiscard]] bool StoreUserDataHeader(Archive* archive, u32 userDataSize);

// The repair of a damaged header on a streamed file: the window's byte range is fetched
// again and re-read (at most 3 times) until the header at headerOffset verifies.
[[nodiscard]] bool HandleVNQHeaderV3Error(IOStream* stream, u8* window, u64 windowPosition, u32 windowLength,
                                          u32 headerOffset);
[[nodiscard]] bool RepairArchiveHeaderWindow(IOStream* stream, u64 windowPosition, u32 windowLength);
} // namespace System_Vorna
