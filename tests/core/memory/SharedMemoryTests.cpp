/*
 * Exercises named shared memory from three sides: how names are derived, what opening and
 * unlinking do, and how the lock word passes between processes. An object is one header page
 * followed by the data, and its first word holds the process id of the lock's owner, or 0 when
 * free. The segment fixture hands out names tied to the running test and process, then unlinks
 * them. Where a second process is needed the tests fork, and the child answers through its exit
 * status, a pipe or the segment, because a failed check inside it would not reach the parent's
 * results.
 */
#include "core/memory/SharedMemory.h"

#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Memory;
using namespace std::chrono_literals;

namespace
{
// std::unique_ptr skips its deleter for null, so a failed Open can be stored in a Segment without
// leading to a Close. Closing leaves the name in the system; removing it is a separate Unlink.
struct CloseSegment
{
    void operator()(SharedMemory* segment) const { SharedMemory::Close(segment); }
};
using Segment = std::unique_ptr<SharedMemory, CloseSegment>;

u32 LoadWord(const u32* word)
{
    // std::atomic_ref<u32> binds to a non-const object, hence the cast; the word is only read. An
    // atomic load is needed because other threads and processes may change the word at the same
    // time.
    return std::atomic_ref<u32>(*const_cast<u32*>(word)).load();
}

void StoreWord(u32* word, u32 value)
{
    std::atomic_ref<u32>(*word).store(value);
}

// Runs body in a forked child and gives its exit status (-1 when it did not exit).
// The child leaves through _exit, so nothing of the test program runs twice.
int RunInChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        // An exit status carries 8 bits, so bodies return small codes: 0 for success and a
        // different number for each step that can fail.
        _exit(body());
    }
    int status = 0;
    // The test for a failed fork has to come first, because waitpid with -1 would wait for any
    // child instead.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The id of a process that has exited and been reaped: no process has it now (until
// the system hands the id out again, which takes a full turn of the id space).
pid_t ExitedProcessId()
{
    const pid_t child = fork();
    if (child == 0)
    {
        _exit(0);
    }
    // Until it is reaped, an exited child still occupies its id and kill(pid, 0) would still find
    // it.
    waitpid(child, nullptr, 0);
    return child;
}

// Joins the codes with a space after each one, so a single error 87 gives "87 " and no error gives
// an empty string. Comparing with this text therefore checks the number of records as well as
// their codes.
std::string ErrorCodesSince(i64 marker)
{
    std::string codes;
    for (const Debug::ErrorRecord* record : Debug::ErrorsSince(marker))
    {
        codes += std::to_string(record->code) + " ";
    }
    return codes;
}

// Every test makes its segments through NewName; they are unlinked afterwards, and the
// test fails when one is left in the system.
class SharedMemoryTest : public ::testing::Test
{
protected:
    std::string NewName()
    {
        // The count of names handed out so far keeps several names in one test apart, and the
        // process id below does the same for test programs running side by side.
        const std::string path = std::string("/halvorne/tests/") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/" +
                                 std::to_string(m_names.size());
        char name[kSharedMemoryNameSize];
        EXPECT_TRUE(SharedMemoryName(path.c_str(), getpid(), name));
        m_names.emplace_back(name);
        return name;
    }

    // Linux shows POSIX shared memory objects as files in /dev/shm, which allows a look that does
    // not go through the code being tested.
    static bool ObjectExists(const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

    void TearDown() override
    {
        for (const std::string& name : m_names)
        {
            // Tests may already have unlinked a name or never created its object, and Unlink fails
            // for a missing one. The segments held in a test's local variables are closed by now,
            // since TearDown runs after the body.
            if (ObjectExists(name))
            {
                EXPECT_TRUE(SharedMemory::Unlink(name.c_str())) << name;
            }
            EXPECT_FALSE(ObjectExists(name)) << name;
        }
    }

private:
    std::vector<std::string> m_names;
};

// ---- Names

TEST(SharedMemoryName, IsTheDigestOfTheLowerCasedSlashedPathAndTheNumber)
{
    char name[kSharedMemoryNameSize];
    ASSERT_TRUE(SharedMemoryName("X:\\Dir\\File", 7, name));
    // MD5 of "x:/dir/file7".
    EXPECT_STREQ(name, "77C14191E8884116F91CD7A81948AA1B");
}

TEST(SharedMemoryName, TheExactFormKeepsCaseAndStillJoinsSeparators)
{
    char lower[kSharedMemoryNameSize];
    char exact[kSharedMemoryNameSize];
    char upper[kSharedMemoryNameSize];
    ASSERT_TRUE(SharedMemoryName("x:/dir/file", 7, lower));
    ASSERT_TRUE(SharedMemoryNameExact("x:\\dir\\file", 7, exact));
    EXPECT_STREQ(exact, lower); // MD5 of "x:/dir/file7" either way
    ASSERT_TRUE(SharedMemoryNameExact("X:/Dir/File", 7, upper));
    // The exact form does not fold case, so "X:/Dir/File7" and "x:/dir/file7" are different inputs
    // to the digest.
    EXPECT_STRNE(upper, lower);
}

TEST(SharedMemoryName, SpellingsOfOnePathAgreeAndNumbersDiffer)
{
    struct Case
    {
        const char* a;
        int numberA;
        // Unlike a, this one must not be null, because the failure message streams it as it
        // stands.
        const char* b;
        int numberB;
        bool same;
    };
    // Path and number are joined without a separator, so "x:/dir/file1" with 2 and "x:/dir/file"
    // with 12 both become "x:/dir/file12" and share a name. Callers have to keep such pairs apart
    // themselves. A null path counts as an empty one.
    const Case cases[] = {
        {"X:\\Dir\\File", 7, "x:/dir/file", 7, true},
        {"C:\\Games/Data\\Part.BIN", 1, "c:/games/data/part.bin", 1, true},
        {"/tmp/File", 0, "/TMP/FILE", 0, true},
        {"x:/dir/file", 7, "x:/dir/file", 8, false},
        {"x:/dir/file", -1, "x:/dir/file", 1, false},
        {"x:/dir/file1", 2, "x:/dir/file", 12, true}, // the number joins the text directly
        {nullptr, 5, "", 5, true},
    };
    for (const Case& c : cases)
    {
        char a[kSharedMemoryNameSize];
        char b[kSharedMemoryNameSize];
        ASSERT_TRUE(SharedMemoryName(c.a, c.numberA, a));
        ASSERT_TRUE(SharedMemoryName(c.b, c.numberB, b));
        EXPECT_EQ(std::strcmp(a, b) == 0, c.same) << (c.a ? c.a : "(null)") << " " << c.numberA << " / " << c.b
                                                   << " " << c.numberB;
        // An MD5 digest has 16 bytes, written as two upper-case hex digits each. With the
        // terminator, a name needs room for 33 characters.
        EXPECT_EQ(std::strlen(a), 32u);
        EXPECT_EQ(std::strspn(a, "0123456789ABCDEF"), 32u);
    }
}

TEST(SharedMemoryName, AFullLengthPathStillKeepsTheWholeNumber)
{
    const std::string longest(1023, 'a');
    char one[kSharedMemoryNameSize];
    char two[kSharedMemoryNameSize];
    // The numbers differ in the last of their ten digits, so the joined text runs to 1033
    // characters. Cutting that text to 1023 would drop the digits and make the two names equal.
    ASSERT_TRUE(SharedMemoryName(longest.c_str(), 1000000001, one));
    ASSERT_TRUE(SharedMemoryName(longest.c_str(), 1000000002, two));
    EXPECT_STRNE(one, two);

    char cut[kSharedMemoryNameSize];
    // The 1026 characters are cut to 1023 before the number is added, which is why the result
    // equals the first name.
    ASSERT_TRUE(SharedMemoryName((longest + "bbb").c_str(), 1000000001, cut));
    EXPECT_STREQ(cut, one) << "a path counts up to 1023 characters";
}

TEST(SharedMemoryName, NoOutputIsRefused)
{
    EXPECT_FALSE(SharedMemoryName("x:/dir/file", 1, nullptr));
}

// ---- Segments

TEST_F(SharedMemoryTest, ASizeOfOneMapsOnePageAfterTheHeaderPage)
{
    const std::string name = NewName();
    Segment segment(SharedMemory::Open(name.c_str(), 1));
    ASSERT_NE(segment, nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(page, 4096) << "the layout below is written for 4096-byte pages";

    EXPECT_EQ(SharedMemory::HeaderAreaSize(), 4096u);
    EXPECT_EQ(segment->m_name, name);
    EXPECT_EQ(segment->m_size, 1u);
    EXPECT_EQ(segment->m_headerLength, 4096u);
    EXPECT_EQ(segment->m_dataLength, 4096u);
    struct stat status;
    ASSERT_EQ(fstat(segment->m_descriptor, &status), 0);
    // The object has exactly the requested size after its header, 4097 bytes, whereas the mapping
    // is rounded up to a whole page.
    EXPECT_EQ(status.st_size, 4096 + 1);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only its user may open it";

    // The data starts at the object's second page, the header (lock word first) at 0.
    static_cast<u8*>(segment->m_data)[0] = 0xA5;
    // This byte lies beyond the object's end but within its last, partly used page, so the access
    // does not fault.
    static_cast<u8*>(segment->m_data)[4095] = 0x5A; // the whole page is usable
    segment->m_header[0] = 0;
    segment->m_header[65] = 1234; // the last int of the 264 bytes
    EXPECT_EQ(segment->LockWord(), reinterpret_cast<u32*>(segment->m_header));

    u8 object[4097];
    // Reading through the descriptor instead of the mapping shows where the bytes really lie: the
    // last header int at 65 * 4 = 260 and the first data byte at 4096.
    ASSERT_EQ(pread(segment->m_descriptor, object, sizeof object, 0), static_cast<ssize_t>(sizeof object));
    int last;
    std::memcpy(&last, object + 65 * sizeof(int), sizeof last);
    EXPECT_EQ(last, 1234);
    EXPECT_EQ(object[4096], 0xA5);
}

TEST_F(SharedMemoryTest, OpensOfOneNameShareTheirBytesAndNeverShrinkTheObject)
{
    const std::string name = NewName();
    Segment big(SharedMemory::Open(name.c_str(), 3 * 4096));
    ASSERT_NE(big, nullptr);
    // The smaller open has to come second. If it set the size without looking, the object would
    // fall from 16384 to 4106 bytes beneath the first mapping.
    Segment small(SharedMemory::Open(name.c_str(), 10));
    ASSERT_NE(small, nullptr);

    struct stat status;
    ASSERT_EQ(fstat(big->m_descriptor, &status), 0);
    EXPECT_EQ(status.st_size, 4096 + 3 * 4096) << "the smaller open kept the object's size";
    // Touching the end of the larger mapping would raise SIGBUS on a shrunk object.
    static_cast<u8*>(big->m_data)[3 * 4096 - 1] = 7;

    std::strcpy(static_cast<char*>(big->m_data), "shared");
    EXPECT_STREQ(static_cast<char*>(small->m_data), "shared");
    StoreWord(big->LockWord(), 99);
    EXPECT_EQ(LoadWord(small->LockWord()), 99u);
}

TEST_F(SharedMemoryTest, ANameWithALeadingSlashIsTheSameSegment)
{
    const std::string name = NewName();
    Segment plain(SharedMemory::Open(name.c_str(), 16));
    Segment slashed(SharedMemory::Open(("/" + name).c_str(), 16));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(slashed, nullptr);
    static_cast<char*>(plain->m_data)[0] = 'x';
    EXPECT_EQ(static_cast<char*>(slashed->m_data)[0], 'x');
}

TEST_F(SharedMemoryTest, DataSizesNearFourGiBDoNotWrap)
{
    const std::string name = NewName();
    constexpr u32 kSize = 0xFFFFFFFFu;
    Segment segment(SharedMemory::Open(name.c_str(), kSize));
    ASSERT_NE(segment, nullptr) << ErrorCodesSince(-1);
    // Rounded up to whole pages, 0xFFFFFFFF becomes 2^32, which would be 0 in 32 bits. The
    // object's size, 4294971391 bytes, does not fit either, so both sums have to be made in 64
    // bits.
    EXPECT_EQ(segment->m_dataLength, u64{1} << 32);
    struct stat status;
    ASSERT_EQ(fstat(segment->m_descriptor, &status), 0);
    EXPECT_EQ(static_cast<u64>(status.st_size), u64{4096} + kSize);
    static_cast<u8*>(segment->m_data)[kSize - 1] = 1; // backed: the object reaches it
}

TEST_F(SharedMemoryTest, OpenFailuresAreReportedThroughTheErrorChain)
{
    const std::string tooLong(300, 'N');
    struct Case
    {
        const char* name;
        u32 size;
        int code;
    };
    const std::string fine = NewName();
    // Unusable arguments give 87, and a lone slash counts as an empty name. Names the system does
    // not accept give 100 plus its errno, and the bare errno goes into the auxiliary value.
    const Case cases[] = {
        {nullptr, 16, 87},
        {"", 16, 87},
        {"/", 16, 87},
        {fine.c_str(), 0, 87},
        {tooLong.c_str(), 16, 100 + ENAMETOOLONG},
        {"inner/slash", 16, 100 + EINVAL},
    };
    for (const Case& c : cases)
    {
        const auto marker = Debug::ChainDepth();
        // Cleared for each case, so an errno left by the one before cannot pass for this one's.
        Debug::SetAuxValue(0);
        EXPECT_EQ(SharedMemory::Open(c.name, c.size), nullptr) << (c.name ? c.name : "(null)");
        EXPECT_EQ(Debug::GetLastError(), c.code);
        EXPECT_EQ(ErrorCodesSince(marker), std::to_string(c.code) + " ");
        if (c.code > 100)
        {
            EXPECT_EQ(Debug::GetAuxValue(), static_cast<word>(c.code - 100));
        }
    }
    // This name was passed with size 0; an object under it would mean that the size was checked
    // too late.
    EXPECT_FALSE(ObjectExists(fine)) << "a refused size creates nothing";
}

TEST_F(SharedMemoryTest, AnObjectThatCannotBeSizedFailsAndIsRemoved)
{
    const std::string name = NewName();
    // The file-size limit makes growing the object fail (EFBIG) in the child.
    const int result = RunInChild(
        [&]
        {
            // By default SIGXFSZ ends the process. Ignored, it lets the call that exceeds the
            // limit return EFBIG instead.
            signal(SIGXFSZ, SIG_IGN);
            // One page is allowed, but the open below needs 4096 + 1048576 bytes. The limit is set
            // in a child because lowering the hard limit cannot be undone without privileges, and
            // later tests need larger objects.
            const rlimit limit{4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            {
                return 10;
            }
            const auto marker = Debug::ChainDepth();
            if (SharedMemory::Open(name.c_str(), 1 << 20) != nullptr)
            {
                return 11;
            }
            if (Debug::GetLastError() != 100 + EFBIG || Debug::GetAuxValue() != EFBIG)
            {
                return 12;
            }
            return Debug::ErrorsSince(marker).size() == 1 ? 0 : 13;
        });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ObjectExists(name)) << "the object made by the failed open is gone";
}

TEST_F(SharedMemoryTest, AnObjectOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "making another user's object needs root";
    }
    const std::string name = NewName();
    const int made = RunInChild(
        [&]
        {
            // The group has to change first, since a process that has given up root may no longer
            // set it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
            {
                return 10;
            }
            SharedMemory* segment = SharedMemory::Open(name.c_str(), 16);
            if (segment == nullptr)
            {
                return 11;
            }
            static_cast<char*>(segment->m_data)[0] = 'n';
            // Closing does not unlink, so the object stays behind under the other user for the
            // parent to find.
            SharedMemory::Close(segment);
            return 0;
        });
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(ObjectExists(name));

    const auto marker = Debug::ChainDepth();
    EXPECT_EQ(SharedMemory::Open(name.c_str(), 16), nullptr) << "even root does not write into it";
    // The 0600 mode alone would not keep root out, so this refusal does not follow from the
    // permission bits.
    EXPECT_EQ(Debug::GetLastError(), 100 + EACCES);
    EXPECT_EQ(ErrorCodesSince(marker), std::to_string(100 + EACCES) + " ");
    EXPECT_TRUE(ObjectExists(name)) << "an object the open did not make stays";
}

TEST_F(SharedMemoryTest, UnlinkRemovesTheNameButNotOpenSegments)
{
    const std::string name = NewName();
    Segment segment(SharedMemory::Open(name.c_str(), 8));
    ASSERT_NE(segment, nullptr);
    static_cast<char*>(segment->m_data)[0] = 'k';
    // Unlinking takes away the name; the memory itself lasts until its last mapping and descriptor
    // are gone. The byte written before can therefore still be read afterwards.
    ASSERT_TRUE(SharedMemory::Unlink(name.c_str()));
    EXPECT_FALSE(ObjectExists(name));
    EXPECT_EQ(static_cast<char*>(segment->m_data)[0], 'k');

    const auto marker = Debug::ChainDepth();
    EXPECT_FALSE(SharedMemory::Unlink(name.c_str()));
    EXPECT_EQ(Debug::GetLastError(), 100 + ENOENT);
    EXPECT_EQ(ErrorCodesSince(marker), std::to_string(100 + ENOENT) + " ");
}

TEST_F(SharedMemoryTest, DataWrittenInAForkedChildIsSeenByTheParent)
{
    const std::string name = NewName();
    Segment segment(SharedMemory::Open(name.c_str(), 64));
    ASSERT_NE(segment, nullptr);
    // The child opens the segment by its name, as another process would.
    const int result = RunInChild(
        [&]
        {
            SharedMemory* own = SharedMemory::Open(name.c_str(), 64);
            if (own == nullptr)
            {
                return 10;
            }
            std::strcpy(static_cast<char*>(own->m_data), "from the child");
            // Index 1 is used because index 0 is the lock word.
            own->m_header[1] = 42;
            SharedMemory::Close(own);
            return 0;
        });
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(static_cast<char*>(segment->m_data), "from the child");
    EXPECT_EQ(segment->m_header[1], 42);
}

// ---- The lock word

TEST(SharedMemoryLockWord, AFreeWordIsTakenAndFreedOnlyByItsOwner)
{
    // The lock functions work on a plain u32, so an ordinary variable is enough here and no
    // segment is needed.
    u32 word = 0;
    const int self = getpid();
    ASSERT_TRUE(TryLockSharedWord(&word, self));
    EXPECT_EQ(word, static_cast<u32>(self));
    // The word records a process, not a thread. Refusing the owner's own id is what makes two
    // threads of one process exclude each other.
    EXPECT_FALSE(TryLockSharedWord(&word, self)) << "the lock is not re-entrant";
    EXPECT_FALSE(UnlockSharedWord(&word, self + 1));
    EXPECT_EQ(word, static_cast<u32>(self));
    EXPECT_TRUE(UnlockSharedWord(&word, self));
    EXPECT_EQ(word, 0u);
    EXPECT_FALSE(UnlockSharedWord(&word, self)) << "nothing to free";
}

TEST(SharedMemoryLockWord, AWordLeftByAnExitedProcessIsTakenOverAtOnce)
{
    const pid_t gone = ExitedProcessId();
    u32 word = static_cast<u32>(gone);
    // One attempt suffices: nothing waits for a process that no longer exists.
    EXPECT_TRUE(TryLockSharedWord(&word, getpid()));
    EXPECT_EQ(word, static_cast<u32>(getpid()));

    // The word is put back to the dead owner, because the attempt above replaced it. Now the
    // blocking form has to take it over and return.
    word = static_cast<u32>(gone);
    LockSharedWord(&word, getpid());
    EXPECT_EQ(word, static_cast<u32>(getpid()));
}

TEST(SharedMemoryLockWord, AWordHoldingNoProcessIdIsTakenOver)
{
    // As a pid_t these are negative: kill would address process groups, or every
    // process, and find them alive.
    for (u32 damaged : {0x80000000u, 0xFFFFFFFFu})
    {
        u32 word = damaged;
        EXPECT_TRUE(TryLockSharedWord(&word, getpid())) << damaged;
        EXPECT_EQ(word, static_cast<u32>(getpid()));
    }
}

TEST(SharedMemoryLockWord, ALiveProcessOfAnotherUserKeepsTheWord)
{
    // kill(pid, 0) fails with EPERM for such a process: it is alive all the same.
    if (geteuid() == 0)
    {
        // A child that is not root looks at a word held by this (root) process.
        const u32 held = static_cast<u32>(getpid());
        const int result = RunInChild(
            [held]
            {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                {
                    return 10;
                }
                // Confirms the condition this test depends on before trying the lock: the holder
                // exists, but this user may not signal it.
                if (kill(static_cast<pid_t>(held), 0) == 0 || errno != EPERM)
                {
                    return 11;
                }
                // A local copy is enough, because the outcome depends on the process id stored in
                // the word and not on where the word lies.
                u32 word = held;
                const bool taken = TryLockSharedWord(&word, getpid());
                return !taken && word == held ? 0 : 12;
            });
        EXPECT_EQ(result, 0);
        return;
    }
    struct stat init;
    // Without root, process 1 serves as the foreign owner, provided that /proc shows it belongs to
    // someone else. The word 1 below is its process id.
    if (stat("/proc/1", &init) != 0 || init.st_uid == geteuid())
    {
        GTEST_SKIP() << "no process of another user to look at";
    }
    u32 word = 1;
    EXPECT_FALSE(TryLockSharedWord(&word, getpid()));
    EXPECT_EQ(word, 1u);
}

TEST_F(SharedMemoryTest, ALockHeldByALiveChildBlocksUntilItIsReleased)
{
    const std::string name = NewName();
    SharedMemory* segment = SharedMemory::Open(name.c_str(), 16);
    ASSERT_NE(segment, nullptr);
    // SharedMemoryLock takes the address of a SharedMemory pointer, so the raw pointer is kept as
    // a variable and this second object sees to the closing.
    Segment closer(segment);
    u32* word = segment->LockWord();
    StoreWord(word, 0);

    // One pipe for each direction: the child reports on the first that it has the lock, and the
    // parent tells it on the second to let go.
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        {
            // Here getpid gives the child's id, which becomes the owner. The inner block matters
            // because _exit runs no destructors: without it the word would keep the child's id,
            // and the waiter would get the lock by takeover instead of by release.
            SharedMemoryLock lock(getpid(), &segment);
            char byte = 'h';
            if (write(held[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1)
            {
                _exit(10);
            }
        }
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has the lock, so the checks that follow do not depend on timing.
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    EXPECT_EQ(LoadWord(word), static_cast<u32>(child));
    EXPECT_FALSE(TryLockSharedWord(word, getpid()));

    std::atomic<bool> acquired{false};
    std::thread waiter(
        [&]
        {
            SharedMemoryLock lock(getpid(), &segment);
            acquired.store(true);
            EXPECT_EQ(LoadWord(word), static_cast<u32>(getpid()));
        });
    // Gives the waiter time to reach the lock. If it starts later than this, the check below still
    // passes, so a slow machine cannot cause a false failure.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(acquired.load()) << "the child still holds the lock";

    // The release has to come before the join, since the waiter cannot finish while the child
    // holds the lock.
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(LoadWord(word), 0u) << "the waiter's scope released it again";

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]})
    {
        close(fd);
    }
}

// Adds nothing to the fixture; it gives the test below a suite name of its own.
class SharedMemoryLockScope : public SharedMemoryTest
{
};

// Scopes over no segment neither open one, nor report an error, nor take or free any
// lock word: a real segment's word held while they live is still held once they end,
// and a real scope still takes and frees it afterwards.
TEST_F(SharedMemoryLockScope, WithoutASegmentDoesNothing)
{
    const std::string name = NewName();
    SharedMemory* raw = SharedMemory::Open(name.c_str(), 16);
    ASSERT_NE(raw, nullptr);
    Segment closer(raw);
    u32* word = raw->LockWord();
    StoreWord(word, 0);
    const u32 self = static_cast<u32>(getpid());

    const auto marker = Debug::ChainDepth();
    {
        SharedMemory* none = nullptr;
        // Two ways of having no segment: no pointer variable at all, and a variable that holds
        // null.
        SharedMemoryLock onNull(getpid(), nullptr);
        SharedMemoryLock onNone(getpid(), &none);
        EXPECT_EQ(none, nullptr) << "no segment is opened for the scope";
        EXPECT_EQ(LoadWord(word), 0u);
        ASSERT_TRUE(TryLockSharedWord(word, getpid()));
    }
    EXPECT_EQ(ErrorCodesSince(marker), "");
    EXPECT_EQ(LoadWord(word), self) << "ending the scopes freed nothing";
    // The word has to be freed by hand first. The lock is not re-entrant and its owner is alive,
    // so the scope below would otherwise wait for its own process.
    ASSERT_TRUE(UnlockSharedWord(word, getpid()));

    {
        SharedMemoryLock real(getpid(), &raw);
        EXPECT_EQ(LoadWord(word), self);
    }
    EXPECT_EQ(LoadWord(word), 0u);
}
} // namespace
