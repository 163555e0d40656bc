#pragma once
// A long read cut into slices fetched at once. At a round trip of tens of milliseconds
// one range of a few hundred KiB on one connection pays TCP's slow start: its server
// sends ten segments in the first round trip, twenty in the next and so on, so such a
// range takes four round trips or more where the link could carry it in one. The same
// bytes as slices on several connections at once arrive in two: each slice fits what a
// new connection sends in its first two round trips, and the connections opened early
// (core/net/EarlyConnections.h) spare the handshake. The reader still waits for its
// whole read (it blocks as before), only not for one slice after the other.

#include "core/base/Types.h"
#include "streaming/storage/ReadAheadTracker.h"

#include <vector>

namespace Halvorne::Storage
{
// A slice is at least this long (whole chunks): what a new connection's first two
// flights (ten and twenty segments) carry with the blocks' digests and the reply's head.
constexpr u64 kReadSliceBytes = u64{32} << 10;
// A read is cut into at most this many slices; longer reads get longer slices.
constexpr u64 kMaxReadSlices = 8;
// A file at least this long is read in slices (or ahead, on several connections): its
// first read from the servers opens early the connections the slices will take.
constexpr u64 kEarlyConnectionFileBytes = u64{1} << 20;
constexpr unsigned kEarlyConnectionCount = static_cast<unsigned>(kMaxReadSlices - 1);

// The slices of the read [offset, offset + count) of a file of size bytes in chunks of
// chunkSize, whole chunks each, in order and covering the read's chunks: none when the
// read is shorter than two slices or so long that a slice would be longer than a
// read-ahead range (kMaxRangeBytes): it then goes out as one request, as before.
[[nodiscard]] std::vector<ReadAheadRange> CutIntoSlices(u64 offset, u64 count, u64 size, u32 chunkSize);
} // namespace Halvorne::Storage
