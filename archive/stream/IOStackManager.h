#pragma once
// Builds each distinct layer stack once, keyed by its flag set, and keeps it for the
// life of the process. Readers walk the list without the lock (records are appended,
// never removed); builds are appended under the lock, and a racing build of the same
// key is dropped in favour of the one inserted first.
//
// Push order, bottom up over NullLayer: one base (VornaLayer 0x2, else MemoryLayer
// 0x4, else FileLayer 0x1); HandlerLayer unless 0x8000; DeltaLayer (0x400);
// ChecksumLayer (0x8); the empty layer (0x40); ChunkedWriteLayer then IOAlignUnit
// (0x100); MetadataLayer (0x200); BlockMD5Layer (0x4000); LockLayer (0x10), so the
// lock is always the top. Layers that this library does not carry yet (see
// SetLayerDescriptor) push nothing.

#include "archive/stream/IOLayer.h"

namespace System_Vorna::IOStackManager
{
// The composed stack for the flag set; null only when memory runs out.
[[nodiscard]] IOLayer* GetLayerStack(u32 flags);

// The stack for the flag set with one more layer pushed on top of all (a layer of a
// single caller's own, not reached through a flag); kept like the others.
[[nodiscard]] IOLayer* GetLayerStackWith(u32 flags, const IOLayer* top);

// Installs the descriptor that a layer flag pushes (the reading and writing layers
// are added this way by the parts of the library that carry them). Call before the
// first stack with that flag is built.
void SetLayerDescriptor(u32 flag, const IOLayer* descriptor);
} // namespace System_Vorna::IOStackManager
