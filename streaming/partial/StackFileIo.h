#pragma once
// File operations dispatched on a given stack (the layers beneath the streaming layer),
// for the partial files, whose own files must never pass through the streaming layer.

#include "core/base/Types.h"
#include "core/file/FileStack.h"

namespace Halvorne::Storage::StackIo
{
[[nodiscard]] bool Open(File::StackLayer** holder, const char* path, u32 mode, File::File** out);
bool Close(File::StackLayer** holder, File::File* file);
// The open file's current length; false when its information cannot be read.
[[nodiscard]] bool Length(File::StackLayer** holder, File::File* file, u64* out);
[[nodiscard]] bool SetLength(File::StackLayer** holder, File::File* file, u64 length);
// All count bytes at offset, or false.
[[nodiscard]] bool ReadExact(File::StackLayer** holder, File::File* file, void* buffer, u64 offset, u32 count);
[[nodiscard]] bool WriteExact(File::StackLayer** holder, File::File* file, const void* buffer, u64 offset,
                              u32 count);
[[nodiscard]] bool Flush(File::StackLayer** holder, File::File* file);
bool StartWriteBack(File::StackLayer** holder, File::File* file, u64 offset, u64 length);
[[nodiscard]] bool PathInfo(File::StackLayer** holder, const char* path, File::FileInfo* out);
bool SetModificationTime(File::StackLayer** holder, const char* path, u64 time);
bool Delete(File::StackLayer** holder, const char* path);
bool CreateDirectory(File::StackLayer** holder, const char* path);
} // namespace Halvorne::Storage::StackIo
