#pragma once
// The log file: a sink that owns a file and writes each line to it, and AddFileSink,
// which opens the run's new log file and registers its sink.
//
// Log files are opened with open(2): created 0644, never through a symbolic link, only
// ever as regular files. A file that cannot be opened makes a silent sink.

#include "core/log/LogFileStream.h"
#include "core/log/LogSink.h"

#include <sys/types.h>

#include <string>

namespace wynd::log
{
// How often AddFileSink tries a numbered name when the stamped one exists.
constexpr unsigned kMaxLogFileNameAttempts = 1000;

enum FileOpenMode
{
    FILE_OPEN_TRUNCATE,   // created, or truncated when it exists
    FILE_OPEN_APPEND,     // created, or appended to when it exists
    FILE_OPEN_CREATE_NEW, // a new file only (CreateNewLogFile): the path or a numbered name
};

class FileSink final : public Sink
{
public:
    // Opens path, appending to it when append is set, else created or truncated.
    FileSink(const std::string& path, bool append);
    FileSink(const std::string& path, FileOpenMode mode);
    // Flushes and closes the file.
    ~FileSink() override;

    // Formats the line and writes it with its line end on the calling thread, in one
    // system call.
    void Write(const Entry& entry) override;
    void Flush() override;

    [[nodiscard]] bool IsOpen() const { return m_buffer.IsOpen(); }
    // An open log file starts with the lines logged before it (LogEarlySink.h).
    [[nodiscard]] bool TakesEarlierLines() const override { return IsOpen(); }
    // The file written: for FILE_OPEN_CREATE_NEW the name chosen; empty when not open.
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    void Open(const std::string& path, FileOpenMode mode);

    std::string m_path;
    FileDescriptorBuffer m_buffer;
    std::string m_line; // reused, so a line costs no allocation once it has grown
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// True when the file is open in a FileSink of this process: the run's own log file.
[[nodiscard]] bool IsOpenLogFile(dev_t device, ino_t inode);

// Creates a new log file exclusively at stampedPath, or at the first free numbered
// name (NumberedFileName, 2 and up) when that exists; never opens an existing file. The
// descriptor, with the path taken in *chosenPath (may be null); -1 when none could be
// made (a missing folder, a refused name, kMaxLogFileNameAttempts names taken).
[[nodiscard]] int CreateNewLogFile(const std::string& stampedPath, std::string* chosenPath);

// Enables logging and registers a file sink on a new file in directory, named from
// fileName with the start time inserted before its extension (AddTimestampToFileName).
// Reports nothing: without a file the run logs nowhere.
void AddFileSink(const std::string& directory, const std::string& fileName);
} // namespace wynd::log
