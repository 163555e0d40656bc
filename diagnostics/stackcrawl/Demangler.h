#pragma once
// The stack crawl's demangler: a long-running program that answers each line it reads
// with one line, the demangled form ("/usr/bin/c++filt"), attached to a
// pseudo-terminal so that it answers at once.

#include "core/base/Types.h"

namespace System_StackCrawl
{
using Halvorne::u32;

// Starts the program on a pseudo-terminal with line-feed translation and echo off; its
// descriptor, or -1 when the path names no file or the fork fails (reported on the
// standard error stream). A child whose program cannot run ends with status 127.
int CreatePseudoTTY(const char* program);
// Writes the text with one write; false (and a line on the standard error stream) when
// not all of it was written.
bool WriteLine(int fd, const char* text);
// Reads one line a byte at a time, passing over interrupted reads and NUL bytes, up to
// a line feed or size - 2 bytes; the text ends with "\n". A read error leaves "\n",
// reports on the standard error stream and gives false.
bool ReadLine(int fd, char* buffer, u32 size);
} // namespace System_StackCrawl
