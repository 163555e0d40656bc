#pragma once
// Questions about an open file. Every query answers its "none" value for an invalid
// handle (null, or a box without a stream): empty texts, 0, all ones for sizes and
// positions, an all-zero MD5.

#include "archive/stream/IOStream.h"

#include <vector>

using Halvorne::i32;
using Halvorne::i64;
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

[[nodiscard]] u64 SFileGetFileSize(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFileSizeEx(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFilePosition(HSFILERecord* file);
void SFileSetFilePosition(HSFILERecord* file, u64 position);
// origin 0 start, 1 current position, 2 file size; a negative result becomes 0.
u64 SFileSetFilePointer(HSFILERecord* file, i64 offset, u32 origin);

[[nodiscard]] const char* SFileGetFileName(HSFILERecord* file);
[[nodiscard]] const char* SFileGetFileNameEx(HSFILERecord* file);
bool SFileCopyFileName(HSFILERecord* file, char* buffer, u32 size);
[[nodiscard]] u64 SFileGetFileOffset(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFileOffsetEx(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFileCompressedSize(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFileCompressedSizeEx(HSFILERecord* file);
[[nodiscard]] u32 SFileGetFileCompressedSize32(HSFILERecord* file);
[[nodiscard]] u32 SFileGetFileCompressedSize32Ex(HSFILERecord* file);
[[nodiscard]] u32 SFileGetFileFlags(HSFILERecord* file);
[[nodiscard]] u32 SFileGetFileFlagsEx(HSFILERecord* file);
[[nodiscard]] bool SFileIsFileCompressed(HSFILERecord* file);
[[nodiscard]] u64 SFileGetFileTime(HSFILERecord* file);
[[nodiscard]] bool SFileQueryFileTime(HSFILERecord* file, u64* out);
[[nodiscard]] u32 SFileGetFileCRC(HSFILERecord* file);
[[nodiscard]] u32 SFileGetFileCRCEx(HSFILERecord* file);
// True when the MD5 is not all zero.
bool SFileGetFileMD5(HSFILERecord* file, u8 out[16]);
[[nodiscard]] const u8* SFileGetFileMD5Ptr(HSFILERecord* file);
[[nodiscard]] u64 SFileGetOwnerArchive(HSFILERecord* file);
[[nodiscard]] bool SFileQueryOwnerArchive(HSFILERecord* file, u64* out);
// The handle the file was opened through (a view), else the owner's.
[[nodiscard]] u64 SFileGetOpenedThroughArchive(HSFILERecord* file);
[[nodiscard]] bool SFileQueryOpenedThroughArchive(HSFILERecord* file, u64* out);
void SFileSetOpenedThroughArchive(HSFILERecord* file, u64 archive);
[[nodiscard]] u32 SFileGetFileSectorSize(HSFILERecord* file);
// The sectors that failed to decode, from the stream's error handler.
[[nodiscard]] bool SFileGetFailedSectors(HSFILERecord* file, std::vector<i32>* out);

// The bytes a block occupies in the archive file: its stored size plus 16 per started
// raw chunk (views answer for their root archive; 0 for an invalid handle).
[[nodiscard]] u64 SFileGetFileStoredSpan(u64 archive, i32 blockIndex);
[[nodiscard]] u64 SFileGetChunkOverhead(u64 archive, u64 size);
