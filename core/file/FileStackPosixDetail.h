#pragma once
// Shared pieces of FileStack_Posix (internal): path buffers, error reporting, filling
// file information from stat data, and the handlers the table is built from.

#include "core/file/FileStack.h"

#include <cerrno>
#include <climits>

struct stat;

namespace Halvorne::File::Posix
{
// Linux paths reach PATH_MAX - 1 bytes; every internal path buffer holds that much.
constexpr u32 kPathBytes = PATH_MAX;

// A request's path in POSIX form ('\' turned into '/'), on the handler's stack.
class PosixPath
{
public:
    PosixPath() { m_text[0] = '\0'; }
    PosixPath(const PosixPath&) = delete;
    PosixPath& operator=(const PosixPath&) = delete;

    // False for a null path (errno EINVAL) or one that does not fit (errno
    // ENAMETOOLONG); the text is then empty, never a cut path.
    [[nodiscard]] bool Set(const char* path);
    // The same for a text of known length (need not be terminated).
    [[nodiscard]] bool Set(const char* text, u32 length);
    // Appends, false (and unchanged) when the result would not fit.
    [[nodiscard]] bool Append(const char* text);

    [[nodiscard]] const char* Text() const { return m_text; }
    [[nodiscard]] char* Data() { return m_text; }
    [[nodiscard]] u32 Length() const { return m_length; }
    void Truncate(u32 length);

private:
    char m_text[kPathBytes];
    u32 m_length = 0;
};

// Error reporting: the thread's last error, its system-error word and a record pushed
// with facility 1.
void SetSystemError(int error);
void Fail(int code);
void FailWithText(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Information from stat data.
void FillPathInfo(FileInfo* info, const struct stat& data);
void FillFileInfo(File* file, const struct stat& data);

// The modification time of stat data as a time value.
[[nodiscard]] u64 ModificationTime(const struct stat& data);

// Retries a call interrupted by a signal.
template <typename Call>
auto RetryInterrupted(Call call)
{
    for (;;)
    {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
        {
            return result;
        }
    }
}

// Handlers, by group.
bool Open(StackLayer** holder, StackRequest* request);
bool Close(StackLayer** holder, StackRequest* request);
bool Read(StackLayer** holder, StackRequest* request);
bool ReadAt(StackLayer** holder, StackRequest* request);
bool Write(StackLayer** holder, StackRequest* request);
bool WriteAt(StackLayer** holder, StackRequest* request);
bool Flush(StackLayer** holder, StackRequest* request);
bool SetCacheMode(StackLayer** holder, StackRequest* request);
bool GetPosition(StackLayer** holder, StackRequest* request);
bool SetPosition(StackLayer** holder, StackRequest* request);
bool SetEndOfFile(StackLayer** holder, StackRequest* request);

bool GetPathKind(StackLayer** holder, StackRequest* request);
bool GetFileInfo(StackLayer** holder, StackRequest* request);
bool SetFileInfo(StackLayer** holder, StackRequest* request);
bool GetFreeSpace(StackLayer** holder, StackRequest* request);
bool IsReadOnly(StackLayer** holder, StackRequest* request);

bool SetWorkingDirectory(StackLayer** holder, StackRequest* request);
bool GetWorkingDirectory(StackLayer** holder, StackRequest* request);
bool GetRootLength(StackLayer** holder, StackRequest* request);
bool IsAbsolutePath(StackLayer** holder, StackRequest* request);
bool MakeAbsolutePath(StackLayer** holder, StackRequest* request);

bool ProcessDirFast(StackLayer** holder, StackRequest* request);
bool CreateDirectory(StackLayer** holder, StackRequest* request);
bool RemoveDirectory(StackLayer** holder, StackRequest* request);

bool Delete(StackLayer** holder, StackRequest* request);
bool Move(StackLayer** holder, StackRequest* request);
bool Copy(StackLayer** holder, StackRequest* request);

// Removes the folder at the path and everything in it without following any link,
// each name relative to the descriptor of the folder that holds it; clearReadOnly gives
// read-only files their owner's write access first. True when all of it went.
// Each file goes as a Delete request from the top of the global stack.
[[nodiscard]] bool RemoveTree(const char* path, bool clearReadOnly);
// For the Delete handler: when the request is RemoveTree's own for a file of the tree,
// removes that file through its folder's descriptor, sets *deleted and answers true.
[[nodiscard]] bool DeleteTreeEntry(const StackRequest* request, bool* deleted);

// Test seam: directory walks treat every entry type as unknown, as some file systems
// report them, so the lstat path runs on any machine.
void SetIgnoreEntryTypes(bool on);
} // namespace Halvorne::File::Posix
