#pragma once
// How the archive library reports a failure: its process-wide last error, an error
// record of facility 4 whose text starts with the operation's name and " - ", and a
// false (or 0, or null) result. The codes are Windows-style numbers shared with
// callers; the detail words go into the texts.
//
// The last error is one word for the whole process (not per thread): a thread finds
// its own failures on its error chain.

#include "core/base/Types.h"

namespace System_Vorna
{
using Halvorne::i32;
using Halvorne::u16;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

enum ArchiveError : int
{
    ARCHIVE_ERROR_NONE = 0,
    ARCHIVE_ERROR_FILE_NOT_FOUND = 2,
    ARCHIVE_ERROR_INVALID_HANDLE = 6,
    ARCHIVE_ERROR_HANDLE_EOF = 38,
    ARCHIVE_ERROR_INVALID_PARAMETER = 87,
    ARCHIVE_ERROR_FILE_IO = 104,
    ARCHIVE_ERROR_NOT_ARCHIVE = 108,
    ARCHIVE_ERROR_INVALID_PARAMETERS = 110,
    ARCHIVE_ERROR_BAD_PATHNAME = 161,
    ARCHIVE_ERROR_FILE_INVALID = 1006,
    ARCHIVE_ERROR_NOT_AUTHENTICATED = 1244,
    ARCHIVE_ERROR_OPEN_FAILED = 2012,
    ARCHIVE_ERROR_NOT_LOCAL = 2100,
    ARCHIVE_ERROR_INIT_TABLES = 2200,
    ARCHIVE_ERROR_OUT_OF_HANDLES = 2201,
};

// Message buffers hold 1024 bytes; longer texts are cut (they are messages only).
constexpr u32 kErrorTextBytes = 1024;

// Sets the library's last error to code and pushes the formatted record (facility 4).
void ReportError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Pushes the record only; the library's last error is left alone.
void PushArchiveError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace System_Vorna

void SFileSetLastError(Halvorne::u32 code);
[[nodiscard]] Halvorne::u32 SFileGetLastError();
