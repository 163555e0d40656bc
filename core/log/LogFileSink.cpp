/*
 * Opens a log file, lists its device and inode as open in this process, and writes each line
 * through the descriptor buffer. AddFileSink stamps the name, CreateNewLogFile claims a free one,
 * and the sink goes to the registry, which unlists and closes the file by deleting the sink. When
 * the open fails, the sink keeps an empty path, is not listed, and its writes do nothing.
 */
#include "core/log/LogFileSink.h"

#include "core/log/LogFileName.h"
#include "core/log/LogMutex.h"
#include "core/log/LogNoDestroy.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogLine.h"

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

namespace wynd::log
{
namespace
{
// Device and inode identify the file itself, so it is recognised whatever path leads to it.
struct FileIdentity
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// The files open in this process's file sinks, so the clean-up never removes them.
struct OpenFiles
{
    // DestroyRegistry deletes sinks under the registry lock, and their destructors then take this
    // one. Code holding this lock must therefore not log, or the two locks would be taken in
    // opposite orders.
    LogMutex lock;
    std::vector<FileIdentity> files;
};
constinit Detail::NoDestroy<OpenFiles> g_openFiles;

void AddOpenFile(FileIdentity identity)
{
    OpenFiles& open = g_openFiles.value;
    MutexGuard guard(open.lock);
    open.files.push_back(identity);
}

void RemoveOpenFile(FileIdentity identity)
{
    OpenFiles& open = g_openFiles.value;
    MutexGuard guard(open.lock);
    const auto found = std::find(open.files.begin(), open.files.end(), identity);
    // Erases one match only: a file open in two sinks is listed twice and stays listed until the
    // second one closes.
    if (found != open.files.end())
    {
        open.files.erase(found);
    }
}
} // namespace

FileSink::FileSink(const std::string& path, bool append)
    : FileSink(path, append ? FILE_OPEN_APPEND : FILE_OPEN_TRUNCATE)
{
}

FileSink::FileSink(const std::string& path, FileOpenMode mode)
{
    Open(path, mode);
}

void FileSink::Open(const std::string& path, FileOpenMode mode)
{
    std::string chosen = path;
    int descriptor = -1;
    switch (mode)
    {
    case FILE_OPEN_CREATE_NEW:
        descriptor = CreateNewLogFile(path, &chosen);
        break;
    case FILE_OPEN_APPEND:
        // Never a truncating second attempt: an existing log is appended to or left alone.
        descriptor = OpenLogFile(path.c_str(), O_CREAT | O_APPEND);
        break;
    case FILE_OPEN_TRUNCATE:
        descriptor = OpenLogFile(path.c_str(), O_CREAT | O_TRUNC);
        break;
    }
    // The buffer owns the descriptor at once, so nothing below can leak it.
    m_buffer.Adopt(descriptor);
    struct stat status
    {
    };
    // Without its identity the file could not be listed for IsOpenLogFile, so a failed fstat
    // closes it as if it had never opened.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
    {
        m_buffer.Close();
        return;
    }
    m_path = std::move(chosen);
    AddOpenFile({status.st_dev, status.st_ino});
    m_device = status.st_dev;
    m_inode = status.st_ino;
}

FileSink::~FileSink()
{
    if (m_buffer.IsOpen())
    {
        // Unlisted while the descriptor still holds the inode. After the close, the inode number
        // of a deleted file could pass to another file, which would then count as open.
        RemoveOpenFile({m_device, m_inode});
        m_buffer.Close();
    }
}

void FileSink::Write(const Entry& entry)
{
    if (!m_buffer.IsOpen())
    {
        return;
    }
    m_line.clear();
    AppendEntryText(m_line, entry);
    // The line end joins the text in m_line so that both go out in one write. m_line has no lock
    // of its own, so calls on one sink must not overlap.
    m_line.push_back('\n');
    m_buffer.WriteThrough(m_line.data(), m_line.size());
}

void FileSink::Flush()
{
    // Every line went out in its own write: nothing is held back here.
}

bool IsOpenLogFile(dev_t device, ino_t inode)
{
    OpenFiles& open = g_openFiles.value;
    MutexGuard guard(open.lock);
    return std::find(open.files.begin(), open.files.end(), FileIdentity{device, inode}) != open.files.end();
}

int CreateNewLogFile(const std::string& stampedPath, std::string* chosenPath)
{
    std::string path = stampedPath;
    for (unsigned attempt = 1; attempt <= kMaxLogFileNameAttempts; ++attempt)
    {
        if (attempt > 1)
        {
            path = NumberedFileName(stampedPath, attempt);
        }
        // O_EXCL makes the test and the creation one step, so two processes trying the same name
        // cannot both get it. Attempt 1 is the stamped name itself, attempt 2 ends in "-2".
        const int descriptor = OpenLogFile(path.c_str(), O_CREAT | O_EXCL);
        if (descriptor >= 0)
        {
            if (chosenPath != nullptr)
            {
                *chosenPath = path;
            }
            return descriptor;
        }
        // Only a taken name is worth another number; an error such as a missing folder would meet
        // the next name too.
        if (errno != EEXIST)
        {
            return -1;
        }
    }
    return -1;
}

void AddFileSink(const std::string& directory, const std::string& fileName)
{
    Enable();
    try
    {
        const boost::filesystem::path joined = boost::filesystem::path(directory) / fileName;
        AddSink(new FileSink(AddTimestampToFileName(joined.string()), FILE_OPEN_CREATE_NEW));
    }
    catch (const std::bad_alloc&)
    {
        // The run goes on without a log file.
    }
}
} // namespace wynd::log
