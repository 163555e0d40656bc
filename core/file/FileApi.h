#pragma once
// The file functions of the core: the only way the rest of the system touches files
// and directories. Each builds one request (FileStack.h), dispatches it on the global
// stack held for the call, and turns the request's out fields into its result. The
// OnStack forms dispatch on a given holder; the Locally forms and those marked
// "beneath streaming" dispatch beneath the streaming layer, on the real disk.
//
// Failures: a false (or zero, or null) result, the thread's last error
// (Halvorne::Debug::GetLastError), for failed system calls its system-error word, and
// usually an error record of facility 1. Paths take '/' and '\' alike. A path that
// does not fit (PATH_MAX, 4096 bytes with the terminator, on Linux) is an error
// (ENAMETOOLONG in the system-error word), never cut and acted on.
//
// Created files get mode 0644 (OPEN_EXECUTABLE: 0755), created folders 0755; the
// process umask applies and is never changed. In an elevated run (effective user 0)
// every folder made is handed to the invoking user (PKEXEC_UID, else SUDO_UID).

#include "core/file/FileStack.h"
#include "core/text/PathText.h"

namespace Halvorne::File
{
// Disk-space reservation (Preallocate).
struct PreallocateParams
{
    u64 size = 0;                                          // the wanted file size
    u32 status = 1;                                        // out: kPreallocate*
    bool (*progress)(u64 bytesDone, void* user) = nullptr; // false cancels
    void* user = nullptr;
    u32 blockSize = 1'000'000; // bytes per zero block of the slow method
    u32 reserved = 0;
};

constexpr u32 kPreallocateInitial = 1;
constexpr u32 kPreallocateHasSize = 3;
constexpr u32 kPreallocateReserved = 4;
constexpr u32 kPreallocateCanceled = 5;

// The information GetFileInfoPtr gives on failure: size all ones, the rest zero.
extern const FileInfo kInvalidFileInfo;

// Paths and directories.
[[nodiscard]] int GetPathKind(const char* path); // 0 nothing (also on failure), 1 file, 2 directory
[[nodiscard]] int GetPathKindOnStack(StackLayer** holder, const char* path);
// The kind of the name itself: a symbolic link is a file (1), whatever it points to
// (a trailing separator is ignored).
[[nodiscard]] int GetPathKindNoFollow(const char* path);
[[nodiscard]] bool IsFile(const char* path);
[[nodiscard]] bool IsDirectory(const char* path);
[[nodiscard]] bool IsLocalFile(const char* path);      // beneath streaming
[[nodiscard]] bool IsLocalDirectory(const char* path); // beneath streaming
[[nodiscard]] bool ExistsLocally(const char* path);    // beneath streaming
// openPermissions: a folder this call creates gets the shared mode 0777 (that folder
// alone; parents made on the way get 0755).
bool CreateDirectory(const char* path, bool recursive, bool openPermissions);
bool CreateDirectoryKeepUmask(const char* path, bool recursive);
bool RemoveDirectory(const char* path); // the directory must be empty
bool Delete(const char* path);
// Never onto an existing name (last error 8).
bool Move(const char* from, const char* to);
// Renames from over to in one step, replacing a file there (within one volume): the
// last step of writing a file under a temporary name.
bool Replace(const char* from, const char* to);
// A new target is written under a temporary name beside it and renamed into place; it
// gets the source's execute bits (0755). With overwrite an existing target is written
// into, keeping its mode, owner and hard links: a source that fails to read leaves it
// as it was, a failure while it is written removes it.
bool Copy(const char* from, const char* to, bool overwrite);
// Bit 0x1 set: read-only (no write bits); clear: the owner may write (0200 added).
bool SetAttributes(const char* path, u32 attributes);
[[nodiscard]] bool GetPathInfo(const char* path, FileInfo* out);
[[nodiscard]] bool GetFileInfoOnStack(StackLayer** holder, const char* path, FileInfo* out);
[[nodiscard]] u64 GetFreeSpace(const char* path); // 0 on failure
[[nodiscard]] bool IsAbsolutePath(const char* path);
[[nodiscard]] bool IsReadOnly(const char* path);
// False also when the result does not fit the buffer (never cut).
[[nodiscard]] bool MakeAbsolutePath(const char* path, char* buffer, u32 size, bool resolveLinks);
bool SetWorkingDirectory(const char* path);
[[nodiscard]] bool GetWorkingDirectory(char* buffer, u32 size);
// Entries in the order the system lists them, "." and ".." excluded. noFollow: a
// symbolic link is reported as a file and never followed.
bool ProcessDirFast(const char* path, void* context, DirCallback callback, bool noFollow);

// Open files.
[[nodiscard]] bool Open(const char* path, u32 mode, File** out);
bool Close(File* file);
// Opens the file's path again with its mode, without truncating or creating (a
// file that has gone fails); *file is null after a failure.
[[nodiscard]] bool Reopen(File** file);
[[nodiscard]] bool Read(File* file, void* buffer, u32* count);
[[nodiscard]] bool ReadExact(File* file, void* buffer, u32 count);
[[nodiscard]] bool ReadAt(File* file, void* buffer, u64 offset, u32* count, u32 ioFlags);
[[nodiscard]] bool ReadAtExact(File* file, void* buffer, u64 offset, u32 count, u32 ioFlags);
// ReadAt by a reader that goes on reading through the ahead bytes from offset (its own
// read among them): a layer that downloads what is read may fetch them with this read.
[[nodiscard]] bool ReadAtAhead(File* file, void* buffer, u64 offset, u32* count, u64 ahead, u32 ioFlags);
[[nodiscard]] bool ReadAtOnStack(StackLayer** holder, File* file, void* buffer, u64 offset, u32 count);
[[nodiscard]] bool ReadAtOnStackCount(StackLayer** holder, File* file, void* buffer, u64 offset, u32* count);
[[nodiscard]] bool Write(File* file, const void* buffer, u32* count);
[[nodiscard]] bool WriteAt(File* file, const void* buffer, u64 offset, u32* count, u32 ioFlags);
[[nodiscard]] bool WriteAtOnStack(StackLayer** holder, File* file, const void* buffer, u64 offset, u32 count);
[[nodiscard]] bool WriteAtOnStackCount(StackLayer** holder, File* file, const void* buffer, u64 offset,
                                       u32* count);
bool Flush(File* file);
bool FlushOnStack(StackLayer** holder, File* file);
// Starts writing the range's data back to the disk and returns without waiting, so a
// later Flush finds little left to wait for. Only a hint: false changes nothing.
bool StartWriteBackOnStack(StackLayer** holder, File* file, u64 offset, u64 length);
bool SetCacheMode(File* file, u32 mode);
[[nodiscard]] bool GetPosition(File* file, u64* out);
bool SetPosition(File* file, u64 offset, u32 whence);
bool SetEndOfFile(File* file, u64 offset, u32 whence);
[[nodiscard]] bool GetFileInfo(File* file, FileInfo* out);
[[nodiscard]] const FileInfo* GetFileInfoPtr(File* file);
// The whole file in a malloc'd buffer (free it) with a NUL after the data. Fails for
// an empty file and for one whose size does not fit the 32-bit length.
[[nodiscard]] bool ReadWholeFile(File* file, char** out, u32* length);

// Composite operations.
// Files are delivered during the walk, directories after it has finished.
bool ProcessDir(const char* path, void* context, DirCallback callback, bool noFollow);
[[nodiscard]] bool IsDirectoryEmpty(const char* path);
// Removes the tree without following any link: a link inside is removed as a link,
// and a path that is itself a link to a folder is removed as a link, not emptied. Each
// file goes through every layer's Delete: a file a layer keeps keeps its folders too,
// and the result is then false.
bool RemoveDirectoryTree(const char* path, bool clearReadOnly);
[[nodiscard]] bool WildcardMatch(const char* name, const char* pattern);
bool Preallocate(const char* path, u32 flags, PreallocateParams* params);
bool PreallocateFast(const char* path, u32 mode, PreallocateParams* params);
// Only as root (effective user 0): false at once otherwise, without an error.
bool PreallocateFastOnHandle(File* file, PreallocateParams* params);
bool PreallocateSlow(File* file, PreallocateParams* params);
bool PreallocateSlowByPath(const char* path, u32 mode, PreallocateParams* params);
} // namespace Halvorne::File
