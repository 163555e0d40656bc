#pragma once
// Line writers of the core error reporter: each Printf formats at most 509 characters,
// appends "\r\n" and writes the line.

#include "core/base/Types.h"

#include <string>

namespace Halvorne::File
{
struct File;
}

namespace Halvorne::Debug
{
class ILogWriter
{
public:
    virtual ~ILogWriter() = default;
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// A report file written through the core's file API.
class VistrelReport : public ILogWriter
{
public:
    VistrelReport() = default;
    ~VistrelReport() override;
    VistrelReport(const VistrelReport&) = delete;
    VistrelReport& operator=(const VistrelReport&) = delete;

    // Creates the file afresh: an earlier one of that name is removed, then the file is
    // made exclusively without following a link. False when it cannot.
    [[nodiscard]] bool Open(const char* path);
    [[nodiscard]] bool IsOpen() const { return m_file != nullptr; }
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // The text's bytes unchanged at the current position; true when all were written.
    [[nodiscard]] bool WriteText(const std::string& text);
    void Close();

private:
    File::File* m_file = nullptr;
};

// A plain file descriptor.
class FileLogWriter : public ILogWriter
{
public:
    explicit FileLogWriter(int fd) : m_fd(fd) {}
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Opens a file for it: read and write, created when missing, mode 0644 (-1 on failure).
    [[nodiscard]] static int OpenFile(const char* path);

private:
    int m_fd;
};
} // namespace Halvorne::Debug
