#pragma once
// The core library's non-keyed hashes, message digests and checksums
// (namespace Halvorne::Hash), in one include.

#include "core/hash/HashChecksum.h"
#include "core/hash/HashFNV.h"
#include "core/hash/HashHex.h"
#include "core/hash/HashLookup.h"
#include "core/hash/HashMD5.h"
#include "core/hash/HashRC4.h"
#include "core/hash/HashSHA1.h"
#include "core/hash/StringKeyHash.h"
