#pragma once
// A text file the core's own logs write to (the numbered logs, "Assert.log"). It is
// opened for writing only, created with mode 0644, and never through a symbolic link:
// a link in the place of the file (or, with OpenBelow, of a folder the log keeps) makes
// the open fail, so a log cannot be turned into a write to another file. Writes go
// straight to the file, unbuffered.

#include "core/base/Types.h"

namespace Halvorne::Log
{
// How a log file is opened, read from an fopen-style mode text.
enum LogFileMode : int
{
    LOG_FILE_APPEND = 0,   // "a": every write goes to the end; created when missing
    LOG_FILE_TRUNCATE = 1, // "w": emptied, or created
    LOG_FILE_UPDATE = 2,   // "r+": an existing file, written from its start
};

// 'b' and '+' after the first character are accepted; "r" without '+' cannot write.
// False for anything else.
[[nodiscard]] bool ParseLogFileMode(const char* mode, LogFileMode* out);

// Folders a log makes get this mode (less what the umask takes away).
constexpr int kLogFolderMode = 0755;

// Makes a log folder with its parents (mode 0755) through the file API. The calling
// thread's last error and system-error word are left as they were: writing a log never
// changes what a caller reads as the reason of its own failure.
bool CreateLogFolder(const char* path);

class CoreLogFile
{
public:
    constexpr CoreLogFile() = default;
    ~CoreLogFile();
    CoreLogFile(const CoreLogFile&) = delete;
    CoreLogFile& operator=(const CoreLogFile&) = delete;

    // Opens path, closing what was open; *existed (when given) tells whether the file
    // was there before. False when the file cannot be opened, is not a regular file,
    // or is a symbolic link.
    [[nodiscard]] bool Open(const char* path, LogFileMode mode, bool* existed);
    // Open, where only the folder that ends at the last '/' within the first
    // trustedLength characters of path is taken as it is. The folders that follow it
    // in path are made when missing (kLogFolderMode; in an elevated run handed to the
    // invoking user where the folder that holds one is that user's, FolderWalk.h) and,
    // like the file, are never passed through as symbolic links. In an elevated run the
    // trusted folder too is reached without following a link, and the file goes only
    // into a folder of root's or of the invoking user's.
    [[nodiscard]] bool OpenBelow(const char* path, u32 trustedLength, LogFileMode mode, bool* existed);
    // Writes every byte (a short write is continued); false when the file refuses them.
    [[nodiscard]] bool Write(const void* bytes, u64 length);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

private:
    [[nodiscard]] bool OpenAt(int folder, const char* name, LogFileMode mode, bool* existed);

    int m_fd = -1;
};
} // namespace Halvorne::Log
