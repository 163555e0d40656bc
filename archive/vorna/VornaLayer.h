#pragma once
// The base layer of every stream that serves a file stored inside an archive. Open
// copies the entry into the stream, takes the archive's references and builds the
// file's IO handler (whole, sectored, or a writer from the writing area) and its error
// handler; reads and writes go to the handler through the stream's read and write
// functions, at the stream's position. Failures are offered to the error handler.
//
// In an archive with a raw chunk size, a reading handler reads through a block-MD5
// stream (BlockMD5Layer.h), so every stored byte it sees has been validated.

#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
class IOHandler;

// Open flags the layer reads.
enum VornaOpenFlag : u32
{
    VORNA_OPEN_WRITE = 0x4,
    VORNA_OPEN_IN_PLACE = 0x200,
    VORNA_OPEN_RAW = 0x400,
    VORNA_OPEN_STANDALONE_REPAIR = 0x800,
    VORNA_OPEN_REOPEN = 0x10000,
};

// The entry index of a stream over a region without an entry (the user data in front
// of the header): served by a RegionHandler (RegionHandler.h).
constexpr i32 kRegionEntryIndex = -2;

[[nodiscard]] const IOLayer& VornaLayer();

// The writing area builds the writers: in-place (open flag 0x200) or read-write
// handlers, whole or sectored. Null until that area installs it (such opens fail).
using WritingHandlerFactory = IOHandler* (*)(IOStream* stream, IOStream* inner, u64 baseOffset, u32 openFlags,
                                             bool whole);
void SetWritingHandlerFactory(WritingHandlerFactory factory);

// The first part of an Open that is not a reopen: the request's entry, entry index and
// name (when the stream has none yet) go into the stream, its position to 0. False when
// the name cannot be copied. The metadata layer of patch files opens the same way.
[[nodiscard]] bool BindOpenEntry(IORequest* request);

// Whether the entry's bytes are read as they are stored: no compression and no
// encryption bits, or raw access asked for.
[[nodiscard]] bool IsStoredWhole(u32 entryFlags, u32 openFlags);
} // namespace System_Vorna
