#pragma once
// The core library's non-keyed hashes, message digests and checksums
// (namespace Halvorne::Hash), in one include.

#include "core/HashChecksum.h"
#include "core/HashFNV.h"
#include "core/HashHex.h"
#include "core/HashLookup.h"
#include "core/HashMD5.h"
#include "core/HashRC4.h"
#include "core/HashSHA1.h"
#include "core/StringKeyHash.h"
