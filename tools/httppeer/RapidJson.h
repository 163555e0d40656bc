#pragma once
// RapidJSON for the peer. RapidJSON 1.1.0 offsets its still unallocated (null) work
// stack before the first push; harmless, but clang's pointer-overflow check stops on
// it, so its functions are built without that one check (as the project's reader is).

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
