#pragma once
// Per-chunk MD5 validation of an archive with a raw chunk size K: right after a file's
// S stored bytes lie ceil(S / K) MD5s of 16 bytes, one per K-byte chunk of those bytes
// (the last chunk S mod K bytes when that is not 0).
//
// The layer is not pushed on a file's own stream: CreateHandlerStream puts a block-MD5
// stream between a file's IO handler and the archive, so every stored byte the handler
// reads (sector tables, sectors, whole files) arrives validated. A chunk whose MD5 does
// not match is offered to the stream's error handler up to three times (it may read
// the chunk and its MD5 again); a chunk that stays bad fails the read. Writes compute
// the MD5s of the chunks written and Close stores the MD5 array after the data.
//
// Request offsets on the block-MD5 stream are the outer handler's (data offset +
// file-relative offset); the state's base takes the data offset off again.

#include "archive/stream/IOLayer.h"

namespace System_Vorna
{
[[nodiscard]] const IOLayer& BlockMD5Layer();

// Opens a block-MD5 stream of chunk size K for the outer stream and makes the outer
// handler read through it. When the outer stream had no handler, a temporary plain one
// is made for it and the outer stream is reported through temporaryOwner (the caller
// owns that handler). False when the stream cannot be made.
[[nodiscard]] bool CreateHandlerStream(IOStream* outer, u32 chunkSize, u32 openFlags, IOStream** temporaryOwner);

// Settings of an open block-MD5 stream's state; each is false for a stream without one.
// The chunk size (not 0) may change only while the MD5 table is not loaded: the table's
// entries are digests of chunks of that size.
[[nodiscard]] bool SetBlockMD5ChunkSize(IOStream* stream, u32 chunkSize);
// The data size S, which also places the table (right after the data): refused once a
// read-only stream has loaded its table. A writable stream's table follows the new
// size, but not below the end written so far, whose digests it holds.
[[nodiscard]] bool SetBlockMD5DataSize(IOStream* stream, u64 dataSize);
// Drops a read-only stream's MD5 table; the next read loads it again. A writable
// stream's table is the only copy of the digests written, so it is kept (false).
[[nodiscard]] bool FreeBlockMD5Table(IOStream* stream);
} // namespace System_Vorna
