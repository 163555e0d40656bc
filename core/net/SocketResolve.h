#pragma once
// Internal: the order in which the resolver hands out a host's addresses.

#include "core/net/Socket.h"

namespace Halvorne::Socket::Detail
{
// Sorts ascending by address, reseeds the process's random generator from the
// millisecond tick, discards five draws, then shuffles: for each k while more than one
// entry remains, j = rand() % (count - k) and entries k and k + j swap when j is not 0.
void SortAndShuffle(Address* addresses, int count);
} // namespace Halvorne::Socket::Detail
