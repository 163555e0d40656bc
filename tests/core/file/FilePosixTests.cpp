// FileStack_Posix, op by op, on a private stack of the POSIX layer over the default one.
#include "core/file/FileStack.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/time/Time.h"
#include "tests/support/FileTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

using namespace Halvorne;
using File::StackLayer;
using File::StackRequest;
using TestSupport::ModeOf;
using TestSupport::PushedSince;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace
{
// Each test gets its own two-layer stack and its own folder. Requests go through DispatchRequest
// on that stack, so the tests see the raw request fields come back: in/out counts, offsets, masks
// and the info pointer.
class PosixLayer : public ::testing::Test
{
protected:
    PosixLayer()
    {
        // The checks are EXPECT because the ASSERT macros return from the function, which a
        // constructor does not allow. The default layer goes in first so that the POSIX layer
        // lands on top of it.
        EXPECT_TRUE(File::PushLayer(&m_stack, &File::FileStack_Default));
        EXPECT_TRUE(File::PushLayer(&m_stack, &File::FileStack_Posix));
    }
    ~PosixLayer() override { File::ReleaseLayer(m_stack); }

    static StackRequest Request(u32 op, const char* path = nullptr)
    {
        // The braces zero every field, and the tests lean on that: an offset, whence, length or
        // count that is not set is 0, and a file that is not set is null.
        StackRequest request{};
        request.op = op;
        request.path = path;
        request.info = &request.infoData;
        return request;
    }

    bool Dispatch(StackRequest& request) { return File::DispatchRequest(&m_stack, &request); }

    // Returns the record the layer put into the request, or null when the open was refused. The
    // test that gets a record hands it back through CloseFile, which also checks that the layer
    // clears the request's file pointer.
    File::File* OpenFile(const std::string& path, u32 mode)
    {
        StackRequest request = Request(File::STACK_OP_OPEN, path.c_str());
        request.mode = mode;
        if (!Dispatch(request))
        {
            return nullptr;
        }
        return request.file;
    }

    void CloseFile(File::File* file)
    {
        StackRequest request = Request(File::STACK_OP_CLOSE);
        request.file = file;
        EXPECT_TRUE(Dispatch(request));
        EXPECT_EQ(request.file, nullptr);
    }

    u32 Kind(const std::string& path, u32 mode = 0)
    {
        StackRequest request = Request(File::STACK_OP_GET_PATH_KIND, path.c_str());
        request.mode = mode;
        // 99 is a marker: a layer that answered true without writing a kind would be caught by the
        // caller's comparison. The request must succeed even for a missing path, because "nothing"
        // is an answer here and not a failure.
        request.infoData.kind = 99;
        EXPECT_TRUE(Dispatch(request));
        return request.infoData.kind;
    }

    TempDir m_dir;
    StackLayer* m_stack = nullptr;
};

TEST_F(PosixLayer, RefusedOperations)
{
    const std::string file = m_dir / "f";
    WriteFile(file, "x");
    File::File* open = OpenFile(file, 0x1001);
    ASSERT_NE(open, nullptr);
    struct Row
    {
        u32 op;
        int lastError; // -1: left as it was
    };
    const Row rows[] = {
        {File::STACK_OP_QUERY_SPARSE_SUPPORT, -1},
        {File::STACK_OP_UNSUPPORTED_12, 9},
        {File::STACK_OP_SET_SPARSE, -1},
        {File::STACK_OP_ZERO_RANGE, -1},
    };
    for (const Row& row : rows)
    {
        // Set again for every row, since the row before may have changed it. A row with -1 expects
        // to find 555 untouched, while STACK_OP_UNSUPPORTED_12 must replace it with 9.
        Debug::SetLastError(555);
        StackRequest request = Request(row.op, file.c_str());
        // Path, file and length are all filled in, so that a refusal cannot be put down to a
        // missing argument.
        request.file = open;
        request.length = 1;
        EXPECT_FALSE(Dispatch(request)) << row.op;
        EXPECT_EQ(Debug::GetLastError(), row.lastError < 0 ? 555 : row.lastError) << row.op;
        EXPECT_EQ(request.supported, 0) << row.op;
    }
    // Shutdown is sent while a file is still open. It must answer true, and the close after it
    // must still work.
    StackRequest shutdown = Request(File::STACK_OP_SHUTDOWN);
    EXPECT_TRUE(Dispatch(shutdown));
    CloseFile(open);
}

TEST_F(PosixLayer, OpenFailures)
{
    const std::string missing = m_dir / "missing";
    struct Row
    {
        std::string path;
        u32 mode;
        int lastError;
        int systemError;
        std::string text;
    };
    // The number in brackets is errno: 2 is ENOENT, 21 is EISDIR. The folder appears twice because
    // Linux opens a folder for reading and refuses only writing with EISDIR. The read-only row
    // therefore expects error 2 and a "Posix Read" text, the read-write row error 4 and "Posix
    // Open". A systemError of -1 means that the auxiliary value is not checked, as for the bad
    // modes.
    const Row rows[] = {
        {missing, 0x1001, 4, ENOENT, "Posix Open (2) - " + missing},
        {m_dir.Path(), 0x1001, 2, EISDIR, "Posix Read (21) - File not found - " + m_dir.Path()},
        {m_dir.Path(), 0x1003, 4, EISDIR, "Posix Open (21) - " + m_dir.Path()},
        {missing, 0, 8, -1, "Posix Open - Bad file mode - " + missing},
        {missing, 0x1000 | 0x40, 8, -1, "Posix Open - Bad file mode - " + missing},
        {m_dir / "missing/below", 0x402, 4, ENOENT, "Posix Open (2) - " + m_dir / "missing/below"},
    };
    for (const Row& row : rows)
    {
        const auto marker = Debug::ChainDepth();
        // Cleared for every row so that an errno left by the row before cannot pass for this
        // one's.
        Debug::SetAuxValue(0);
        StackRequest request = Request(File::STACK_OP_OPEN, row.path.c_str());
        request.mode = row.mode;
        EXPECT_FALSE(Dispatch(request)) << row.text;
        EXPECT_EQ(request.file, nullptr);
        EXPECT_EQ(Debug::GetLastError(), row.lastError) << row.text;
        if (row.systemError >= 0)
        {
            EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), row.systemError) << row.text;
        }
        EXPECT_TRUE(PushedSince(marker, row.lastError, row.text.c_str())) << row.text;
    }
    // None of the refused opens may have created the missing name on the way to failing.
    EXPECT_FALSE(TestSupport::Exists(missing));
}

TEST_F(PosixLayer, OpenModes)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "0123456789");
    struct Row
    {
        u32 mode;
        bool opens;
        u64 sizeAfter;
        u64 position;
    };
    // For a row that does not open, the last two columns are unused, because the loop moves on
    // before reading them.
    const Row rows[] = {
        {0x1001, true, 10, 0},  // read an existing file
        {0x100F, true, 10, 0},  // read and write
        {0x1201, true, 10, 10}, // at the end
        {0x1103, true, 0, 0},   // truncate
        {0xC02, false, 0, 0},   // exclusive creation of an existing file
    };
    for (const Row& row : rows)
    {
        // The truncating row empties the file, so each row starts from the ten digits again.
        WriteFile(path, "0123456789");
        File::File* file = OpenFile(path, row.mode);
        ASSERT_EQ(file != nullptr, row.opens) << std::hex << row.mode;
        if (!file)
        {
            continue;
        }
        EXPECT_EQ(file->mode, row.mode);
        EXPECT_STREQ(file->path, path.c_str());
        // This compares pointers, not text: the name in the info is the record's own path and not
        // a second copy.
        EXPECT_EQ(file->info.name, file->path);
        EXPECT_EQ(file->infoValid, 1u);
        EXPECT_EQ(file->info.size, row.sizeAfter);
        EXPECT_EQ(file->layerData, nullptr);
        // The record and its path are one block.
        EXPECT_EQ(file->path, reinterpret_cast<char*>(file + 1));
        // Seeking by 0 from the current position reports it without moving it. The row 0x1201 must
        // start at 10, the end of the ten bytes, and the others at 0.
        EXPECT_EQ(static_cast<u64>(::lseek(file->descriptor, 0, SEEK_CUR)), row.position);
        // Every descriptor is closed on exec.
        EXPECT_TRUE(::fcntl(file->descriptor, F_GETFD) & FD_CLOEXEC);
        CloseFile(file);
    }
    // 0x80 removes the name; the open file stays usable.
    File::File* file = OpenFile(path, 0x1081);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(TestSupport::Exists(path));
    char byte = 0;
    // The last row was refused, so the file still holds the ten digits and offset 3 gives '3'.
    // Reading works without a name because the system keeps the data as long as a descriptor is
    // open.
    EXPECT_EQ(::pread(file->descriptor, &byte, 1, 3), 1);
    EXPECT_EQ(byte, '3');
    CloseFile(file);
}

TEST_F(PosixLayer, AnOpenReusesAGivenRecord)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "abc");
    File::File* file = OpenFile(path, 0x1001);
    ASSERT_NE(file, nullptr);
    // An open with a given record stores a new descriptor in it and does not close the old one.
    // The old number is kept here so that the test can close it itself. As it is still in use, the
    // new descriptor must have a different number. The info is refreshed as well: the size goes
    // from 3 to 6.
    const int first = file->descriptor;
    WriteFile(path, "abcdef");
    StackRequest again = Request(File::STACK_OP_OPEN, "/ignored/path");
    again.mode = 0x1001;
    again.file = file;
    again.path = path.c_str();
    ASSERT_TRUE(Dispatch(again));
    EXPECT_EQ(again.file, file);
    EXPECT_NE(file->descriptor, first);
    EXPECT_EQ(file->info.size, 6u);
    ::close(first);
    CloseFile(file);
}

TEST_F(PosixLayer, ReadAndWrite)
{
    const std::string path = m_dir / "f";
    std::string hundred(100, 'x');
    WriteFile(path, hundred);
    File::File* file = OpenFile(path, 0x100F);
    ASSERT_NE(file, nullptr);
    char buffer[128] = {};

    // 100 bytes at 90 of a 100-byte file: 10 bytes, and the end of the file noted.
    auto marker = Debug::ChainDepth();
    // The count goes both ways: 100 bytes are asked for, but only 100 - 90 = 10 are left, and 10
    // comes back. A short read still answers true. The end of the file shows only in the smaller
    // count and in last error 7, so a caller that needs all its bytes must compare the count.
    StackRequest read = Request(File::STACK_OP_READ_AT);
    read.file = file;
    read.buffer = buffer;
    read.count = 100;
    read.offset = 90;
    EXPECT_TRUE(Dispatch(read));
    EXPECT_EQ(read.count, 10u);
    EXPECT_EQ(Debug::GetLastError(), 7);
    EXPECT_TRUE(PushedSince(marker, 7, ("Posix Read (0) - End of File - " + path).c_str()));

    // A count of 0 touches nothing.
    StackRequest empty = Request(File::STACK_OP_WRITE);
    // The buffer stays null, which is fine for a count of 0. The position check after it also
    // shows that the earlier read at offset 90 did not move the file's position.
    empty.file = file;
    empty.count = 0;
    EXPECT_TRUE(Dispatch(empty));
    EXPECT_EQ(::lseek(file->descriptor, 0, SEEK_CUR), 0);

    // Write at the current position moves it; WriteAt does not.
    StackRequest write = Request(File::STACK_OP_WRITE);
    write.file = file;
    write.buffer = const_cast<char*>("HEAD");
    write.count = 4;
    EXPECT_TRUE(Dispatch(write));
    EXPECT_EQ(write.count, 4u);
    // A write marks the stored info as out of date, so the next request for it reads the size
    // again.
    EXPECT_EQ(file->infoValid, 0u);
    StackRequest writeAt = Request(File::STACK_OP_WRITE_AT);
    writeAt.file = file;
    writeAt.buffer = const_cast<char*>("TAIL");
    writeAt.count = 4;
    // Offset 100 is the end of the file, so the file grows to 104 bytes. The position stays at 4,
    // where the plain write left it.
    writeAt.offset = 100;
    EXPECT_TRUE(Dispatch(writeAt));
    EXPECT_EQ(::lseek(file->descriptor, 0, SEEK_CUR), 4);
    // All ones reads at the current position.
    StackRequest current = Request(File::STACK_OP_READ_AT);
    current.file = file;
    current.buffer = buffer;
    current.count = 2;
    // Unlike a read at a given offset, this one moves the position: two bytes from 4 lead to 6.
    current.offset = File::kCurrentPosition;
    EXPECT_TRUE(Dispatch(current));
    EXPECT_EQ(::lseek(file->descriptor, 0, SEEK_CUR), 6);
    EXPECT_EQ(TestSupport::ReadFile(path), "HEAD" + std::string(96, 'x') + "TAIL");
    CloseFile(file);

    // Writing through a descriptor opened for reading fails with errno + 100.
    file = OpenFile(path, 0x1001);
    ASSERT_NE(file, nullptr);
    marker = Debug::ChainDepth();
    // The request still carries its buffer and offset from above. Only the count is set again,
    // because the layer overwrites it with the number of bytes moved, which is 0 after a failure.
    // On Linux EBADF is 9, so the error is 109.
    writeAt.file = file;
    writeAt.count = 4;
    EXPECT_FALSE(Dispatch(writeAt));
    EXPECT_EQ(writeAt.count, 0u);
    EXPECT_EQ(Debug::GetLastError(), EBADF + 100);
    EXPECT_TRUE(PushedSince(marker, EBADF + 100, ("Posix Write (9) - " + path).c_str()));
    CloseFile(file);

    // No file: a missing argument.
    StackRequest none = Request(File::STACK_OP_READ);
    // Buffer and count are given, so the missing file is the one thing that can explain error 8.
    none.buffer = buffer;
    none.count = 1;
    EXPECT_FALSE(Dispatch(none));
    EXPECT_EQ(Debug::GetLastError(), 8);
}

TEST_F(PosixLayer, PositionsAndTheEndOfFile)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "0123456789");
    File::File* file = OpenFile(path, 0x100F);
    ASSERT_NE(file, nullptr);
    struct Row
    {
        u64 offset;
        u32 whence;
        bool moves;
        u64 position;
    };
    // The rows build on each other. Whence 0 counts from the start, 1 from the current position
    // and 2 from the end: 4, then 4 + 2 = 6, then 10 - 3 = 7. The last row would land before the
    // start, so it is refused and the position stays at 7. Negative offsets travel as wrapped
    // unsigned values, so the layer has to read them as signed.
    const Row rows[] = {
        {4, 0, true, 4},
        {2, 1, true, 6},
        {static_cast<u64>(-3), 2, true, 7},
        {static_cast<u64>(-100), 0, false, 7}, // before the start
    };
    for (const Row& row : rows)
    {
        StackRequest set = Request(File::STACK_OP_SET_POSITION);
        set.file = file;
        set.offset = row.offset;
        set.whence = row.whence;
        EXPECT_EQ(Dispatch(set), row.moves);
        if (!row.moves)
        {
            EXPECT_EQ(Debug::GetLastError(), 8);
        }
        StackRequest get = Request(File::STACK_OP_GET_POSITION);
        get.file = file;
        // With offset 0 and whence 1 the request asks for the current position. The answer comes
        // back in offset.
        get.whence = 1;
        EXPECT_TRUE(Dispatch(get));
        EXPECT_EQ(get.offset, row.position);
    }
    // The end is worked out from offset and whence like a position, and the request returns it in
    // offset. The file's position moves there too, which is why the second call below starts from
    // 5. The same request can both shorten the file (10 to 5 bytes) and lengthen it (5 to 8).
    StackRequest end = Request(File::STACK_OP_SET_END_OF_FILE);
    end.file = file;
    end.offset = 5;
    end.whence = 0;
    EXPECT_TRUE(Dispatch(end));
    EXPECT_EQ(end.offset, 5u);
    EXPECT_EQ(file->infoValid, 0u);
    EXPECT_EQ(TestSupport::ReadFile(path), "01234");
    end.offset = 3;
    end.whence = 1; // from the position SetEndOfFile left: 5 + 3
    EXPECT_TRUE(Dispatch(end));
    EXPECT_EQ(end.offset, 8u);
    EXPECT_EQ(TestSupport::ReadFile(path).size(), 8u);

    StackRequest flush = Request(File::STACK_OP_FLUSH);
    flush.file = file;
    EXPECT_TRUE(Dispatch(flush));
    // A flush with a length only starts writing that range back; the bytes stay as they are.
    StackRequest writeBack = Request(File::STACK_OP_FLUSH);
    writeBack.file = file;
    writeBack.offset = 2;
    writeBack.length = 4;
    EXPECT_TRUE(Dispatch(writeBack));
    EXPECT_EQ(TestSupport::ReadFile(path).substr(0, 5), "01234");
    StackRequest cache = Request(File::STACK_OP_SET_CACHE_MODE);
    cache.file = file;
    cache.mode = File::kCacheModeNoCache;
    EXPECT_TRUE(Dispatch(cache));
    cache.mode = 0;
    EXPECT_TRUE(Dispatch(cache));
    CloseFile(file);
}

TEST_F(PosixLayer, PathKinds)
{
    const std::string file = m_dir / "file";
    const std::string folder = m_dir / "folder";
    WriteFile(file, "");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(folder.c_str(), (m_dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    // A folder is the one thing reported as a directory, and any other existing name counts as a
    // file, a pipe included. A link takes the kind of its target. With kModeNoFollow the link
    // itself is judged, and since it is no folder the answer is a file.
    EXPECT_EQ(Kind(m_dir / "missing"), File::kKindNothing);
    EXPECT_EQ(Kind(file), File::kKindFile);
    EXPECT_EQ(Kind(folder), File::kKindDirectory);
    EXPECT_EQ(Kind(m_dir / "fifo"), File::kKindFile);
    EXPECT_EQ(Kind(m_dir / "link"), File::kKindDirectory);
    EXPECT_EQ(Kind(m_dir / "link", File::kModeNoFollow), File::kKindFile);
    // '\' is a separator too.
    std::string backslashed = folder;
    // Only the last separator is replaced, so the path mixes both kinds and the layer has to
    // accept them side by side.
    backslashed[backslashed.rfind('/')] = '\\';
    EXPECT_EQ(Kind(backslashed), File::kKindDirectory);
    StackRequest none = Request(File::STACK_OP_GET_PATH_KIND);
    EXPECT_TRUE(Dispatch(none));
    EXPECT_EQ(none.infoData.kind, File::kKindNothing);
}

TEST_F(PosixLayer, InformationAboutPathsAndFiles)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "12345");
    // The first entry is the access time, the second the modification time. On Linux this call
    // cannot set the change time or the creation time. So when firstTime is expected to match
    // below, it cannot have been taken from either of those.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const u64 expectedTime = Time::FromUnixTime(1'000'000'000);

    StackRequest byPath = Request(File::STACK_OP_GET_FILE_INFO, path.c_str());
    // Stale input must not show through. The reserved field is filled with ones and may not affect
    // the answer. The name must come back null, because a query by path has no record whose path
    // it could point to.
    byPath.reserved = ~0u;
    byPath.infoData.name = "stale";
    ASSERT_TRUE(Dispatch(byPath));
    EXPECT_EQ(byPath.infoData.name, nullptr);
    EXPECT_EQ(byPath.infoData.size, 5u);
    // For a plain file the stored size equals the size in bytes, 5, and not the disk blocks it
    // occupies.
    EXPECT_EQ(byPath.infoData.storedSize, 5u);
    EXPECT_EQ(byPath.infoData.attributes, File::kAttributeFile);
    EXPECT_EQ(byPath.infoData.kind, File::kKindFile);
    EXPECT_EQ(byPath.infoData.isRegular, 1);
    EXPECT_EQ(byPath.infoData.modificationTime, expectedTime);
    EXPECT_EQ(byPath.infoData.firstTime, expectedTime);

    StackRequest folder = Request(File::STACK_OP_GET_FILE_INFO, m_dir.Path().c_str());
    ASSERT_TRUE(Dispatch(folder));
    EXPECT_EQ(folder.infoData.attributes, File::kAttributeDirectory);
    EXPECT_EQ(folder.infoData.kind, File::kKindDirectory);
    EXPECT_EQ(folder.infoData.isRegular, 0);

    const std::string missingPath = m_dir / "missing";
    StackRequest missing = Request(File::STACK_OP_GET_FILE_INFO, missingPath.c_str());
    // A leftover kind must be reset even when the request fails, so a caller who looks only at the
    // kind still sees nothing there.
    missing.infoData.kind = 5;
    EXPECT_FALSE(Dispatch(missing));
    EXPECT_EQ(missing.infoData.kind, File::kKindNothing);
    EXPECT_EQ(Debug::GetLastError(), 8);

    File::File* file = OpenFile(path, 0x1003);
    ASSERT_NE(file, nullptr);
    StackRequest byFile = Request(File::STACK_OP_GET_FILE_INFO);
    // With a null info pointer and an open file, the layer answers with a pointer to the info
    // inside the file's record. It is set to null again before the later queries because each
    // answer fills it in.
    byFile.info = nullptr;
    byFile.file = file;
    ASSERT_TRUE(Dispatch(byFile));
    EXPECT_EQ(byFile.info, &file->info);
    EXPECT_EQ(byFile.info->name, file->path);
    EXPECT_EQ(byFile.info->size, 5u);
    // Opened without 0x8, the information read at opening stands until a write.
    WriteFile(path, "1234567");
    byFile.info = nullptr;
    ASSERT_TRUE(Dispatch(byFile));
    EXPECT_EQ(byFile.info->size, 5u);
    StackRequest write = Request(File::STACK_OP_WRITE_AT);
    write.file = file;
    write.buffer = const_cast<char*>("x");
    write.count = 1;
    // One byte at offset 9 makes the file 10 bytes long. The write also marks the record's info as
    // out of date, so the query after it reports 10 and no longer the 5 from opening.
    write.offset = 9;
    ASSERT_TRUE(Dispatch(write));
    byFile.info = nullptr;
    ASSERT_TRUE(Dispatch(byFile));
    EXPECT_EQ(byFile.info->size, 10u);
    CloseFile(file);

    // With 0x8 it is read again every time.
    file = OpenFile(path, 0x1009);
    ASSERT_NE(file, nullptr);
    WriteFile(path, "12");
    // The closed file's pointer is still in the request, so it has to be replaced before the
    // request is used again.
    byFile.file = file;
    byFile.info = nullptr;
    ASSERT_TRUE(Dispatch(byFile));
    EXPECT_EQ(byFile.info->size, 2u);
    CloseFile(file);

    StackRequest neither = Request(File::STACK_OP_GET_FILE_INFO);
    EXPECT_FALSE(Dispatch(neither));
    EXPECT_EQ(Debug::GetLastError(), 8);
}

TEST_F(PosixLayer, ALayerAboveKeepsTheSizesItOwns)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "12345");
    File::File* file = OpenFile(path, 0x1009);
    ASSERT_NE(file, nullptr);
    // While the first word is not 0, the sizes in the record belong to the layer above. The file
    // really holds 5 bytes and was opened with 0x8, so its info is read again each time. Even so,
    // 1000 and 10 must survive that. Once the word is 0, the size on disk, 5, comes through.
    word layerData[2] = {1, 0};
    file->layerData = layerData;
    file->info.size = 1000;
    file->info.storedSize = 10;
    StackRequest info = Request(File::STACK_OP_GET_FILE_INFO);
    info.file = file;
    ASSERT_TRUE(Dispatch(info));
    EXPECT_EQ(info.info->size, 1000u);
    EXPECT_EQ(info.info->storedSize, 10u);
    layerData[0] = 0;
    ASSERT_TRUE(Dispatch(info));
    EXPECT_EQ(info.info->size, 5u);
    // The array lives on the test's stack, so the record must not carry a pointer to it into the
    // close.
    file->layerData = nullptr;
    CloseFile(file);
}

TEST_F(PosixLayer, SetFileInfo)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    struct Row
    {
        mode_t before;
        u32 attributes;
        mode_t after;
    };
    // Setting read-only takes away every write bit: 0755 without 0222 is 0555. Clearing it adds
    // only the owner's, 0200: 0444 becomes 0644 and 0400 becomes 0600. A file the owner can
    // already write, such as 0640, stays as it is. What counts is whether the read-only bit is
    // present, so attributes of 0 clear it just as kAttributeFile does.
    const Row rows[] = {
        {0644, File::kAttributeReadOnly, 0444},
        {0666, File::kAttributeReadOnly, 0444},
        {0755, File::kAttributeReadOnly, 0555},
        // Clearing read-only gives the owner write access, nobody else.
        {0444, File::kAttributeFile, 0644},
        {0555, File::kAttributeFile, 0755},
        {0400, 0, 0600},
        {0640, File::kAttributeFile, 0640},
    };
    for (const Row& row : rows)
    {
        ASSERT_EQ(::chmod(path.c_str(), row.before), 0);
        StackRequest request = Request(File::STACK_OP_SET_FILE_INFO, path.c_str());
        request.mask = File::kInfoMaskReadOnly;
        request.infoData.attributes = row.attributes;
        EXPECT_TRUE(Dispatch(request)) << std::oct << row.before;
        // The mask is a list of work to do. The layer removes each bit it has dealt with, so 0
        // means that nothing is left. A caller must set it again before reusing the request.
        EXPECT_EQ(request.mask, 0u);
        EXPECT_EQ(ModeOf(path), static_cast<int>(row.after)) << std::oct << row.before;
    }

    // The modification time needs the open file, whole seconds.
    File::File* file = OpenFile(path, 0x1003);
    ASSERT_NE(file, nullptr);
    // The added part is less than a second. The file on disk gets whole seconds only, while the
    // record keeps the full value, so the two may differ until the info is read again.
    const u64 time = Time::FromUnixTime(1'500'000'000) + 250'000'000;
    StackRequest stamp = Request(File::STACK_OP_SET_FILE_INFO);
    stamp.file = file;
    stamp.mask = File::kInfoMaskModificationTime;
    stamp.infoData.modificationTime = time;
    EXPECT_TRUE(Dispatch(stamp));
    EXPECT_EQ(stamp.mask, 0u);
    EXPECT_EQ(file->info.modificationTime, time);
    struct stat data;
    ASSERT_EQ(::stat(path.c_str(), &data), 0);
    EXPECT_EQ(data.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(data.st_mtim.tv_nsec, 0);
    // A time past 2038 is kept as it is.
    stamp.mask = File::kInfoMaskModificationTime;
    // 4,000,000,000 seconds is more than a signed 32-bit number can hold (2,147,483,647), so the
    // value must stay 64 bits wide all the way to the file.
    stamp.infoData.modificationTime = Time::FromUnixTime(4'000'000'000);
    EXPECT_TRUE(Dispatch(stamp));
    ASSERT_EQ(::stat(path.c_str(), &data), 0);
    EXPECT_EQ(data.st_mtim.tv_sec, 4'000'000'000);

    // Both at once; an unknown bit stays and the answer is false.
    stamp.path = path.c_str();
    // False does not mean that nothing happened: both known bits are carried out and removed, and
    // 0x100 is what remains. The file has mode 0640 from the last row of the table, which becomes
    // 0440. The time goes through the open file, while the path is set for the read-only change.
    stamp.mask = File::kInfoMaskModificationTime | File::kInfoMaskReadOnly | 0x100;
    stamp.infoData.attributes = File::kAttributeReadOnly;
    EXPECT_FALSE(Dispatch(stamp));
    EXPECT_EQ(stamp.mask, 0x100u);
    EXPECT_EQ(ModeOf(path), 0440); // 0640 without any write bit
    CloseFile(file);

    // Without following links: a link is left as it is (its target too), a file changes.
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The link has to go first, while its target is still 0444. If the change went through the
    // link, the target would become 0644 and the first round would fail. The layer reports success
    // and removes the bit for the link as well, although nothing changed.
    for (const std::string* name : {&link, &path})
    {
        StackRequest request = Request(File::STACK_OP_SET_FILE_INFO, name->c_str());
        request.mask = File::kInfoMaskReadOnly;
        request.mode = File::kModeNoFollow;
        request.infoData.attributes = File::kAttributeFile;
        EXPECT_TRUE(Dispatch(request)) << *name;
        EXPECT_EQ(request.mask, 0u);
        EXPECT_EQ(ModeOf(path), name == &link ? 0444 : 0644) << *name;
    }

    // A path that cannot be examined, or none at all: false, nothing recorded.
    const std::string missingPath = m_dir / "missing";
    for (const char* unexamined : {missingPath.c_str(), static_cast<const char*>(nullptr)})
    {
        StackRequest missing = Request(File::STACK_OP_SET_FILE_INFO, unexamined);
        missing.mask = File::kInfoMaskReadOnly;
        // 321 is a marker. Together with the chain depth it shows that this failure is silent, so
        // a caller has only the return value to go by.
        Debug::SetLastError(321);
        const auto marker = Debug::ChainDepth();
        EXPECT_FALSE(Dispatch(missing)) << (unexamined ? unexamined : "no path");
        EXPECT_EQ(Debug::GetLastError(), 321) << (unexamined ? unexamined : "no path");
        EXPECT_EQ(Debug::ChainDepth(), marker);
    }
}

TEST_F(PosixLayer, FreeSpaceAnswersForTheNearestExistingParent)
{
    StackRequest here = Request(File::STACK_OP_GET_FREE_SPACE, m_dir.Path().c_str());
    ASSERT_TRUE(Dispatch(here));
    EXPECT_GT(here.offset, 0u);
    // None of these three folders exists, so the answer has to come from the temporary folder
    // above them. Free space can change between two calls, so the test asks only for a positive
    // number.
    const std::string deep = m_dir / "not/there/yet/";
    StackRequest below = Request(File::STACK_OP_GET_FREE_SPACE, deep.c_str());
    ASSERT_TRUE(Dispatch(below));
    EXPECT_GT(below.offset, 0u);
    // With none of these is there an existing parent to fall back on: the first two name nothing,
    // and the third is a missing name with no folder part.
    for (const char* bad : {"", static_cast<const char*>(nullptr), "relative-name-that-is-missing"})
    {
        StackRequest request = Request(File::STACK_OP_GET_FREE_SPACE, bad);
        EXPECT_FALSE(Dispatch(request));
        EXPECT_EQ(Debug::GetLastError(), 8);
    }
}

TEST_F(PosixLayer, RootLengths)
{
    const struct
    {
        const char* path;
        u64 length;
    } rows[] = {
        {"data/file", 0},
        {"/Users/x", 1},
        {"/Volumes/Disk/a", 14},
        {"/volumes/Disk", 14},
        {"\\Volumes\\D\\x", 11},
        {"/Volumes", 1},
        {"", 0},
        {"/", 1},
    };
    for (const auto& row : rows)
    {
        StackRequest request = Request(File::STACK_OP_GET_ROOT_LENGTH, row.path);
        // The marker shows that a length of 0 was really written and not just left over.
        request.offset = 99;
        EXPECT_TRUE(Dispatch(request)) << row.path;
        EXPECT_EQ(request.offset, row.length) << row.path;
    }
}

TEST_F(PosixLayer, AbsolutePaths)
{
    for (const char* path : {"/a", "\\a", "/"})
    {
        StackRequest request = Request(File::STACK_OP_IS_ABSOLUTE_PATH, path);
        EXPECT_TRUE(Dispatch(request)) << path;
    }
    for (const char* path : {"a", "", "./a", static_cast<const char*>(nullptr)})
    {
        StackRequest request = Request(File::STACK_OP_IS_ABSOLUTE_PATH, path);
        EXPECT_FALSE(Dispatch(request)) << (path ? path : "(null)");
    }
}

TEST_F(PosixLayer, MakeAbsolutePathNormalises)
{
    const struct
    {
        const char* path;
        const char* result;
    } rows[] = {
        {"/a/../b", "/b"},
        {"/a/./b", "/a/b"},
        {"/./a", "/./a"},   // a leading "/./" stays
        {"/../a", "/../a"}, // so does a leading "/../"
        {"//a", "//a"},     // and a doubled separator at the very start
        {"/a//b", "/a/b"},
        {"/a///b/", "/a/b/"},
        {"/a/.", "/a/"},
        {"/a/b/../../c", "/c"},
        {"/a/./../b", "/b"},
        {"/a/b/..", "/a/b/.."}, // only a component followed by "../" goes
        {"\\a\\b\\..\\c", "/a/c"},
        {"/..a/../b", "/b"},
    };
    for (const auto& row : rows)
    {
        char buffer[256];
        StackRequest request = Request(File::STACK_OP_MAKE_ABSOLUTE_PATH, row.path);
        request.outBuffer = buffer;
        request.outSize = sizeof buffer;
        EXPECT_TRUE(Dispatch(request)) << row.path;
        EXPECT_STREQ(buffer, row.result) << row.path;
    }
}

TEST_F(PosixLayer, MakeAbsolutePathStartsRelativePathsAtTheWorkingDirectory)
{
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // The working directory belongs to the whole process, so it is put back at the end for the
    // tests that run after this one.
    ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    char buffer[PATH_MAX];
    StackRequest request = Request(File::STACK_OP_MAKE_ABSOLUTE_PATH, "x/../y/z");
    request.outBuffer = buffer;
    request.outSize = sizeof buffer;
    EXPECT_TRUE(Dispatch(request));
    char real[PATH_MAX];
    // getcwd reports a path without links, while the temporary folder's own path may contain one.
    // The expected value therefore has to be resolved first.
    ASSERT_NE(::realpath(m_dir.Path().c_str(), real), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(real) + "/y/z");
    ASSERT_EQ(::chdir(saved), 0);
}

TEST_F(PosixLayer, MakeAbsolutePathResolvesTheExistingLeadingPart)
{
    ASSERT_EQ(::mkdir((m_dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((m_dir / "real").c_str(), (m_dir / "link").c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(m_dir.Path().c_str(), real), nullptr);
    const struct
    {
        std::string path;
        std::string result;
    } rows[] = {
        {m_dir / "link", std::string(real) + "/real"},
        {m_dir / "link/", std::string(real) + "/real/"},
        {m_dir / "link/missing/more", std::string(real) + "/real/missing/more"},
        {"/nonexistent-root-x/a", "/nonexistent-root-x/a"},
    };
    for (const auto& row : rows)
    {
        char buffer[PATH_MAX];
        StackRequest request = Request(File::STACK_OP_MAKE_ABSOLUTE_PATH, row.path.c_str());
        request.outBuffer = buffer;
        request.outSize = sizeof buffer;
        request.resolveLinks = 1;
        EXPECT_TRUE(Dispatch(request)) << row.path;
        EXPECT_EQ(std::string(buffer), row.result) << row.path;
    }
}

TEST_F(PosixLayer, MakeAbsolutePathNeverCutsItsResult)
{
    char small[8];
    // "/abcdefgh" needs 9 characters and the terminating zero, 10 bytes in all, and the buffer has
    // 8. "/abcdef" below needs exactly 8 and must fit. ENAMETOOLONG in the auxiliary value tells
    // this failure apart from the others that also give error 8.
    StackRequest request = Request(File::STACK_OP_MAKE_ABSOLUTE_PATH, "/abcdefgh");
    request.outBuffer = small;
    request.outSize = sizeof small;
    EXPECT_FALSE(Dispatch(request));
    EXPECT_EQ(Debug::GetLastError(), 8);
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ENAMETOOLONG);
    request.path = "/abcdef";
    EXPECT_TRUE(Dispatch(request));
    EXPECT_STREQ(small, "/abcdef");
    // The buffer may be the path itself.
    char same[64] = "/a/../b";
    // Input and output share the same memory here, so the layer must not overwrite characters that
    // it has yet to read.
    request.path = same;
    request.outBuffer = same;
    request.outSize = sizeof same;
    EXPECT_TRUE(Dispatch(request));
    EXPECT_STREQ(same, "/b");
}

TEST_F(PosixLayer, WorkingDirectory)
{
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    StackRequest set = Request(File::STACK_OP_SET_WORKING_DIRECTORY, m_dir.Path().c_str());
    EXPECT_TRUE(Dispatch(set));
    char buffer[PATH_MAX];
    StackRequest get = Request(File::STACK_OP_GET_WORKING_DIRECTORY);
    get.outBuffer = buffer;
    get.outSize = sizeof buffer;
    EXPECT_TRUE(Dispatch(get));
    char real[PATH_MAX];
    ASSERT_NE(::realpath(m_dir.Path().c_str(), real), nullptr);
    EXPECT_STREQ(buffer, real);
    // Two bytes cannot hold the path. The buffer must come back as an empty string, so that a
    // caller who misses the false does not go on with part of a path.
    get.outSize = 2;
    EXPECT_FALSE(Dispatch(get));
    EXPECT_STREQ(buffer, "");
    get.outBuffer = nullptr;
    EXPECT_FALSE(Dispatch(get));
    EXPECT_EQ(Debug::GetLastError(), 8);

    // Two kinds of failure are told apart: a folder the system refuses leaves the last error at
    // 42, while a null path is a missing argument and gives 8.
    Debug::SetLastError(42);
    set.path = "/nonexistent-halvorne-dir";
    EXPECT_FALSE(Dispatch(set));
    EXPECT_EQ(Debug::GetLastError(), 42); // nothing recorded
    set.path = nullptr;
    EXPECT_FALSE(Dispatch(set));
    EXPECT_EQ(Debug::GetLastError(), 8);
    ASSERT_EQ(::chdir(saved), 0);
}

TEST_F(PosixLayer, CreateDirectory)
{
    const std::string deep = m_dir / "x/y/z";
    // One request creates x, x/y and x/y/z. Folders that already exist count as done, so sending
    // the same request again succeeds.
    StackRequest recursive = Request(File::STACK_OP_CREATE_DIRECTORY, deep.c_str());
    recursive.recursive = 1;
    EXPECT_TRUE(Dispatch(recursive));
    EXPECT_EQ(Kind(m_dir / "x"), File::kKindDirectory);
    EXPECT_EQ(Kind(deep), File::kKindDirectory);
    EXPECT_TRUE(Dispatch(recursive)); // existing: still true

    // A level that is a file.
    WriteFile(m_dir / "file", "");
    const std::string underFile = m_dir / "file/y";
    recursive.path = underFile.c_str();
    EXPECT_FALSE(Dispatch(recursive));
    EXPECT_EQ(Debug::GetLastError(), 8);

    // One level: a missing parent fails without an error recorded.
    const std::string orphan = m_dir / "none/child";
    StackRequest single = Request(File::STACK_OP_CREATE_DIRECTORY, orphan.c_str());
    Debug::SetLastError(42);
    EXPECT_FALSE(Dispatch(single));
    EXPECT_EQ(Debug::GetLastError(), 42);
    const std::string file = m_dir / "file";
    single.path = file.c_str();
    EXPECT_FALSE(Dispatch(single)); // exists, not a directory

    // An empty path has no levels to create, so the recursive form has nothing that could fail.
    StackRequest empty = Request(File::STACK_OP_CREATE_DIRECTORY, "");
    empty.recursive = 1;
    EXPECT_TRUE(Dispatch(empty));
}

TEST_F(PosixLayer, RemoveDirectoryAndDelete)
{
    ASSERT_EQ(::mkdir((m_dir / "d").c_str(), 0755), 0);
    WriteFile(m_dir / "d/f", "");
    // The marker has to survive two failures, the folder that is not empty and the file that is
    // already gone. Neither records an error. Only the null path at the end does, with 8.
    Debug::SetLastError(42);
    const std::string folder = m_dir / "d";
    const std::string inside = m_dir / "d/f";
    StackRequest remove = Request(File::STACK_OP_REMOVE_DIRECTORY, folder.c_str());
    EXPECT_FALSE(Dispatch(remove)); // not empty
    StackRequest remove2 = Request(File::STACK_OP_DELETE, inside.c_str());
    EXPECT_TRUE(Dispatch(remove2));
    EXPECT_FALSE(Dispatch(remove2)); // gone
    EXPECT_EQ(Debug::GetLastError(), 42);
    EXPECT_TRUE(Dispatch(remove));
    StackRequest none = Request(File::STACK_OP_REMOVE_DIRECTORY);
    EXPECT_FALSE(Dispatch(none));
    EXPECT_EQ(Debug::GetLastError(), 8);
}

TEST_F(PosixLayer, MoveNeverReplacesAnExistingName)
{
    const std::string a = m_dir / "a";
    const std::string b = m_dir / "b";
    WriteFile(a, "A");
    WriteFile(b, "B");
    StackRequest move = Request(File::STACK_OP_MOVE, a.c_str());
    move.newPath = b.c_str();
    // A plain POSIX rename would silently replace b. The layer must refuse instead and leave both
    // files with their contents.
    EXPECT_FALSE(Dispatch(move));
    EXPECT_EQ(Debug::GetLastError(), 8);
    EXPECT_EQ(TestSupport::ReadFile(a), "A");
    EXPECT_EQ(TestSupport::ReadFile(b), "B");
    // A dangling link is a name too.
    ASSERT_EQ(::symlink("/nonexistent-target", (m_dir / "dangling").c_str()), 0);
    const std::string dangling = m_dir / "dangling";
    move.newPath = dangling.c_str();
    // The link's target does not exist, so a check that follows links would take the name for
    // free. The test on the link afterwards shows that it was not replaced.
    EXPECT_FALSE(Dispatch(move));
    EXPECT_TRUE(TestSupport::IsLink(m_dir / "dangling"));

    const std::string c = m_dir / "c";
    move.newPath = c.c_str();
    EXPECT_TRUE(Dispatch(move));
    EXPECT_FALSE(TestSupport::Exists(a));
    EXPECT_EQ(TestSupport::ReadFile(c), "A");
    const std::string missing = m_dir / "missing";
    const std::string d = m_dir / "d";
    move.path = missing.c_str();
    move.newPath = d.c_str();
    EXPECT_FALSE(Dispatch(move));
    EXPECT_EQ(static_cast<int>(Debug::GetAuxValue()), ENOENT);
}

TEST_F(PosixLayer, ProcessDirFastDeliversEveryEntryButDotAndDotDot)
{
    WriteFile(m_dir / "a", "");
    WriteFile(m_dir / ".hidden", "");
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    struct Seen
    {
        std::set<std::string> files;
        std::set<std::string> folders;
        std::string directory;
    } seen;
    StackRequest walk = Request(File::STACK_OP_PROCESS_DIR_FAST, m_dir.Path().c_str());
    walk.context = &seen;
    // The walk hands its context to the callback in each entry. The names go into the sets as
    // strings of their own, so nothing depends on the entry after the callback returns. The pipe
    // must not turn up in either set, although STACK_OP_GET_PATH_KIND calls a pipe a file.
    walk.callback = [](File::DirEntry* entry)
    {
        auto* s = static_cast<Seen*>(entry->context);
        (entry->isDirectory ? s->folders : s->files).insert(entry->name);
        s->directory = entry->directory;
        return true;
    };
    EXPECT_TRUE(Dispatch(walk));
    EXPECT_EQ(seen.files, (std::set<std::string>{"a", ".hidden"})); // the pipe is skipped
    EXPECT_EQ(seen.folders, (std::set<std::string>{"sub"}));
    EXPECT_EQ(seen.directory, m_dir.Path());

    // A callback that answers false stops the walk and the result.
    int calls = 0;
    // Context and callback have to change together, because the callback casts the context to the
    // type it expects. The folder still holds three entries that could be delivered, so a count of
    // 1 shows that the walk stopped at the first false.
    walk.context = &calls;
    walk.callback = [](File::DirEntry* entry)
    {
        ++*static_cast<int*>(entry->context);
        return false;
    };
    EXPECT_FALSE(Dispatch(walk));
    EXPECT_EQ(calls, 1);

    const std::string missing = m_dir / "missing";
    walk.path = missing.c_str();
    const auto marker = Debug::ChainDepth();
    EXPECT_FALSE(Dispatch(walk));
    EXPECT_EQ(Debug::GetLastError(), ENOENT + 100);
    EXPECT_TRUE(PushedSince(marker, ENOENT + 100, ("Posix ProcessDirFast (2) - " + missing).c_str()));
}

TEST_F(PosixLayer, IsReadOnlyProbesForWriting)
{
    const std::string path = m_dir / "f";
    WriteFile(path, "x");
    StackRequest probe = Request(File::STACK_OP_IS_READ_ONLY, path.c_str());
    // A writable file and a folder both answer false with last error 8, so a false does not tell
    // the caller which of the two it was.
    EXPECT_FALSE(Dispatch(probe));
    EXPECT_EQ(Debug::GetLastError(), 8);
    StackRequest folder = Request(File::STACK_OP_IS_READ_ONLY, m_dir.Path().c_str());
    EXPECT_FALSE(Dispatch(folder));
    EXPECT_EQ(Debug::GetLastError(), 8);

    // As a user the file's mode denies writing (root may write anything).
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The child may run as a different user, who needs search permission on the folder to reach
    // the file at all.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    // Giving up root cannot be undone within a process, so it happens in a child and the tests
    // after this one keep their rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
        {
            ::_exit(3);
        }
        // The answer travels in the exit status: 0 for read-only, 1 for not, and 3 if the user
        // could not be changed. Leaving through _exit runs no destructors, so the child's copy of
        // the fixture does not clean up the folder that the parent is still using.
        StackRequest inChild = Request(File::STACK_OP_IS_READ_ONLY, path.c_str());
        ::_exit(Dispatch(inChild) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
} // namespace
