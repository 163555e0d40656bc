#pragma once
// Fresh temporary folders and files.
//
// Temporary folders are made inside a private parent in the temporary-items folder:
// "Halvorne-<uid>" (the temporary-items folder may be the shared /tmp), which must be a
// real folder (not a link) owned by the effective user with no rights for group or
// others; when it is anything else nothing is made there. Each folder is created
// exclusively: a name that already exists is never adopted, another name is drawn.

#include "core/base/Types.h"

namespace Halvorne::Process
{
// The base name used for a null baseName.
constexpr const char* kTemporaryBaseName = "Temp";
// Names drawn before CreateTemporaryFolder gives up.
constexpr int kTemporaryFolderTries = 3;
// The longest path MakeTemporaryFile writes (its buffer holds one byte more).
constexpr u32 kTemporaryFilePathLength = 1022;

// The next value of the process-wide name generator: seeded once with the tick clock,
// then each value takes two steps of state = state * 1103515245 + 12345 (mod 2^32), the
// upper 16 bits of the first new state as its high half and of the second as its low
// half. Safe to call from any thread: no two callers get the values of the same steps.
[[nodiscard]] u32 NextTemporaryNameValue();
// Reseeds the generator (tests); the next value is drawn from this state.
void SeedTemporaryNames(u32 state);

// The private parent of the temporary folders (created when missing, checked when
// present) into a buffer; false when it cannot be had, is not safe, or does not fit.
[[nodiscard]] bool GetPrivateTemporaryFolder(char* buffer, u32 size);

// Creates "<baseName>_%08X" (baseName "Temp" when null) inside the private parent, mode
// 0755 with the process's file-creation mask, and copies its path into the buffer
// (nothing is copied for a null buffer or size 0). False when no folder could be made or
// its path does not fit the buffer (the folder is then removed again).
[[nodiscard]] bool CreateTemporaryFolder(const char* baseName, char* buffer, u32 size);

// Creates a new, empty file named folder + "/" (unless folder ends in '/') + prefix + 8
// unique characters, mode 0600, and writes its path into path, which must hold
// kTemporaryFilePathLength + 1 bytes. The file is closed again before returning: the
// caller opens it by the path. False when the path would be longer than
// kTemporaryFilePathLength or the file cannot be created (path then holds the text tried,
// or is empty when it did not fit).
[[nodiscard]] bool MakeTemporaryFile(const char* folder, const char* prefix, char* path);
} // namespace Halvorne::Process
