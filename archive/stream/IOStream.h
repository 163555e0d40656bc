#pragma once
// The reference-counted stream behind every archive file, every open archive and every
// disk file opened through the archive library. A stream is bound to one composed
// layer stack (IOStackManager) and served by issuing requests to its top.
//
// The last Release issues Close through the stream's current stack and frees it. A
// stream whose Open failed is freed without a Close (Discard). The stream itself is
// not locked: streams shared between threads are opened with the lock layer.

#include "archive/stream/BlockEntry.h"
#include "archive/stream/IOLayer.h"
#include "core/sync/Lock.h"

#include <atomic>

namespace Halvorne::File
{
struct File;
}

namespace System_Vorna
{
struct Archive;
struct MemoryLayerState;

struct IOStream
{
    BlockEntry entry;
    i32 entryIndex = -1; // -1 none, -2 a region without an entry ("(user data)")
    u64 position = 0;
    Halvorne::File::File* file = nullptr; // the disk file of a file-layer stream
    char* name = nullptr;                 // owned copy
    void* checksumState = nullptr;
    Halvorne::Lock::Mutex* mutex = nullptr; // LockLayer's
    void* handler = nullptr;
    void* errorHandler = nullptr;
    bool (*readFunction)(void* handler, u8* buffer, u64 offset, u32* amount) = nullptr;
    bool (*writeFunction)(void* handler, const u8* buffer, u64 offset, u32 amount) = nullptr;
    IOLayer* stack = nullptr;
    Archive* archive = nullptr;
    u64 archiveHandle = 0;
    std::atomic<i32> referenceCount{0};
    MemoryLayerState* memoryState = nullptr;
    void* alignUnitState = nullptr;
    void* chunkedWriteState = nullptr;
    void* deltaState = nullptr;
    void* blockMd5State = nullptr;
    void* replaceState = nullptr; // a disk file written under a temporary name
    u64 basePosition = 0;
    u8 repaired = 0;
    u8 chainComplete = 1;

    // A new stream with a copy of name (may be null) and of the entry (may be null);
    // null when memory runs out. The caller sets the stack and issues Open.
    [[nodiscard]] static IOStream* Allocate(const char* name, Archive* archive, const BlockEntry* entry,
                                            u32 openFlags);
    // Frees a stream that never opened (no Close).
    static void Discard(IOStream* stream);
    static void AddReference(IOStream* stream);
    // The count after the decrement; the last reference issues Close and frees.
    static i32 Release(IOStream* stream);
    // The holder form: releases the holder's reference and clears the holder once the
    // stream is gone, so it never points at a freed stream. An empty holder (or none)
    // gives 0 and changes nothing.
    static i32 Release(IOStream** holder);
    // Stores other in *holder with a new reference and releases what it held.
    static void Assign(IOStream** holder, IOStream* other);
};

// Issues one request on the stream's stack; false for a null stream or stack.
[[nodiscard]] bool IssueRequest(IOStream* stream, IORequest* request);

// Read and write through a stream (one request each); the count read goes to
// *count when given, else a short read fails.
[[nodiscard]] bool StreamReadAt(IOStream* stream, void* buffer, u64 position, u32 length, u32* count);
// The same by a reader that reads on through ahead bytes from position (IORequest::ahead).
[[nodiscard]] bool StreamReadAtAhead(IOStream* stream, void* buffer, u64 position, u32 length, u32* count,
                                     u64 ahead);
[[nodiscard]] bool StreamWriteAt(IOStream* stream, const void* buffer, u64 position, u32 length);
// The same at a signed position relative to the stream's base position: a negative
// one reaches the bytes in front of the base (the user-data region of an archive).
[[nodiscard]] bool StreamReadBeforeBase(IOStream* stream, void* buffer, Halvorne::i64 position, u32 length,
                                        u32* count);
[[nodiscard]] bool StreamWriteBeforeBase(IOStream* stream, const void* buffer, Halvorne::i64 position, u32 length);
// The stream's size through GetSize; all ones when it cannot be had.
[[nodiscard]] u64 StreamGetSize(IOStream* stream);
[[nodiscard]] bool StreamSetSize(IOStream* stream, u64 size);
[[nodiscard]] bool StreamFlush(IOStream* stream);
// Reopens the stream's disk file by its name (file layer only).
[[nodiscard]] bool ReopenStream(IOStream* stream);
} // namespace System_Vorna

// The library's file handle: a box holding one stream reference.
struct HSFILERecord
{
    System_Vorna::IOStream* stream;
};

namespace System_Vorna
{
// Opens a disk file as a stream of the given layer flag set and file-open mode, boxed
// in a new handle; null on failure (the file API's records tell why).
[[nodiscard]] HSFILERecord* OpenDiskStream(const char* path, u32 layerFlags, u32 openMode);
// Opens a stream over a memory buffer record (null: a new owned one), boxed.
[[nodiscard]] HSFILERecord* OpenMemoryStream(struct MemoryBuffer* buffer);
// Opens the stream on the stack it was given with request's other fields (name, flags,
// entry...) and boxes it; on failure the stream is discarded and the result is null.
[[nodiscard]] HSFILERecord* OpenAndBox(IOStream* stream, IORequest* request);
// A new box holding one more reference to the stream.
[[nodiscard]] HSFILERecord* BoxStream(IOStream* stream);
// Releases the box's reference and frees the box; null is accepted.
void FreeFileRecord(HSFILERecord* record);
} // namespace System_Vorna
