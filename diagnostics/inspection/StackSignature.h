#pragma once
// A short fingerprint of where a thread is: the MD5 of the offsets, within their
// images, of the return addresses of a 50-frame backtrace, each as 4 little-endian
// bytes (0 for an address in no image). Offsets instead of addresses, so the same code
// path gives the same signature wherever the images were loaded. Uses the dynamic
// loader: not for crash time.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
constexpr int kSignatureFrames = 50;

// The calling thread from its caller on; any other thread of the process from its
// registers (saved when SuspendOtherThreads stopped it, else sampled through the
// inspection signal, ThreadSuspender.h) without the instruction it stands at. False
// (out holds the digest of no frames) when the thread gave no backtrace.
bool GetStackSignature(pid_t thread, u8 out[16]);
} // namespace Halvorne::Crash
