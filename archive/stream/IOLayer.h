#pragma once
// The IO stream stack: every byte of an archive file, of a disk file opened through
// the archive library and of every file stored in an archive passes through a stack
// of IO layers. A layer descriptor names its flag bit and the operations it
// implements; a null slot means it does not implement that operation.
//
// Stacks are composed once per flag set (IOStackManager) so that in every slot the
// levels below the top hold the implementations of that operation in top-down order,
// with NullLayer's last: a layer passes a request on by calling the same slot of its
// own `below` level (PassDown), never by looking for the next implementer itself.
// A request carries the operation's code, 8 + 4 x the slot number.

#include "core/base/Types.h"

namespace System_Vorna
{
using Halvorne::i32;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

struct IOLayer;
struct IORequest;
struct IOStream;

using IOOperation = bool (*)(IOLayer* self, IORequest* request);

enum IOSlot : int
{
    IO_SLOT_OPEN = 0,
    IO_SLOT_CLOSE,
    IO_SLOT_READ,
    IO_SLOT_WRITE,
    IO_SLOT_FLUSH,
    IO_SLOT_GET_SIZE,
    IO_SLOT_SET_SIZE,
    IO_SLOT_SEEK,
    IO_SLOT_REOPEN,
    IO_SLOT_PURGE,
    IO_SLOT_GET_PHYSICAL_ADDRESS_SPAN,
    IO_SLOT_COUNT
};

// Operation codes carried in requests.
enum IOCode : u32
{
    IO_OPEN = 8,
    IO_CLOSE = 12,
    IO_READ = 16,
    IO_WRITE = 20,
    IO_FLUSH = 24,
    IO_GET_SIZE = 28,
    IO_SET_SIZE = 32,
    IO_SEEK = 36,
    IO_REOPEN = 40,
    IO_PURGE = 44,
    IO_GET_PHYSICAL_ADDRESS_SPAN = 48,
};

[[nodiscard]] constexpr int SlotOfCode(u32 code)
{
    return static_cast<int>((code - 8) / 4);
}

// Layer flags (the bits of a flag set).
enum IOLayerFlag : u32
{
    IO_LAYER_FILE = 0x0001,
    IO_LAYER_VORNA = 0x0002,
    IO_LAYER_MEMORY = 0x0004,
    IO_LAYER_CHECKSUM = 0x0008,
    IO_LAYER_LOCK = 0x0010,
    IO_LAYER_EMPTY = 0x0040,
    IO_LAYER_ALIGN_UNIT = 0x0080, // pushed with IO_LAYER_CHUNKED_WRITE only
    IO_LAYER_CHUNKED_WRITE = 0x0100,
    IO_LAYER_METADATA = 0x0200,
    IO_LAYER_DELTA = 0x0400,
    IO_LAYER_BLOCK_MD5 = 0x4000,
    IO_LAYER_NO_HANDLER = 0x8000, // clear: HandlerLayer adds the base position
};

struct IOLayer
{
    u32 id;       // in a stack: this level's id OR every level's below it
    IOLayer* below;
    IOOperation ops[IO_SLOT_COUNT];
};

// Request flags of Read and Write on a stream with the base-position layer.
enum IORequestFlag : u32
{
    // The offset is signed: a negative one reaches the bytes in front of the stream's
    // base position (never below position 0). Only the user-data region asks for it.
    IO_REQUEST_BEFORE_BASE = 0x80000000,
};

struct IORequest
{
    u32 op;
    IOStream* stream;
    const char* name;
    const char* alternateName;
    u32 flags;
    const void* entry;
    i32 entryIndex;
    u8* buffer;
    u64 offset;
    u32 amount;
    // IO_READ: bytes from offset that the reader reads on through (the read's own among
    // them), which a streamed file may fetch with this read; 0 unknown.
    u64 ahead;
};

// Passes the request to the next implementation of its operation.
[[nodiscard]] inline bool PassDown(IOLayer* self, IORequest* request)
{
    IOLayer* below = self->below;
    if (below == nullptr)
    {
        return false;
    }
    const IOOperation op = below->ops[SlotOfCode(request->op)];
    return op != nullptr && op(below, request);
}

// The plain layers' descriptors.
[[nodiscard]] const IOLayer& NullLayer();
[[nodiscard]] const IOLayer& FileLayer();
[[nodiscard]] const IOLayer& MemoryLayer();
[[nodiscard]] const IOLayer& LockLayer();
[[nodiscard]] const IOLayer& HandlerLayer();
} // namespace System_Vorna
