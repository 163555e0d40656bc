#pragma once
// Log files at the system-call level: opening them safely with open(2), and a stream
// buffer that writes to the descriptor, so the stream sink can write to a log file.

#include <cstddef>
#include <streambuf>

namespace wynd::log
{
// Log files are created with mode 0644 (less what the umask takes away).
constexpr int kLogFileMode = 0644;

// Opens path for writing with the extra flags (O_CREAT, O_EXCL, O_APPEND, O_TRUNC).
// Never follows a symbolic link in the place of the file and accepts only a regular
// file; the descriptor is close-on-exec. -1 on failure, with errno set (ELOOP for a
// link, EEXIST for O_EXCL on an existing name, EINVAL for something not a regular file).
// In an elevated run the folders on the way are walked without following links too.
[[nodiscard]] int OpenLogFile(const char* path, int flags);
// The same for a name inside an open folder (AT_FDCWD: the working folder).
[[nodiscard]] int OpenLogFileAt(int folder, const char* name, int flags);

// Buffers output and writes it to a descriptor it owns at every sync (the stream sink
// flushes after each line). A failed write drops what was buffered and reports
// nothing: the next line is written as usual.
class FileDescriptorBuffer final : public std::streambuf
{
public:
    FileDescriptorBuffer();
    ~FileDescriptorBuffer() override;
    FileDescriptorBuffer(const FileDescriptorBuffer&) = delete;
    FileDescriptorBuffer& operator=(const FileDescriptorBuffer&) = delete;

    // Takes over an open descriptor, closing the one held before.
    void Adopt(int descriptor);
    // Writes out what is buffered and closes the descriptor.
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_descriptor >= 0; }
    [[nodiscard]] int Descriptor() const { return m_descriptor; }
    // Writes what is buffered, then the text, straight to the descriptor: one system
    // call for a whole line, without the stream layers. Failures are dropped as above.
    void WriteThrough(const char* text, std::size_t size);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void WriteAll(const char* data, std::size_t size);
    void WriteBuffered();

    static constexpr std::size_t kBufferBytes = 4096;
    int m_descriptor = -1;
    char m_buffer[kBufferBytes];
};
} // namespace wynd::log
