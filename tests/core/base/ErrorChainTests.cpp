/*
 * Exercises the per-thread error chain: the texts built by pushes, the limit on kept records, the
 * queries, and the separation between threads. Test bodies run through OnNewThread, because both
 * the chain and the last error belong to the thread and would otherwise carry over between tests.
 * The global operator new and delete are replaced here for the whole test program, which lets one
 * test make allocation fail on its own thread while the others go on allocating. Checks run inside
 * the worker thread, and the join ends it before the test returns.
 */
#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>

using namespace Halvorne::Debug;

namespace
{
// Set on a test's own thread: every operator new there fails, as when memory runs out.
thread_local bool t_refuseNew = false;
} // namespace

// With the flag clear this must act as the standard function does, since the rest of the program
// allocates through it too. Blocks come from malloc, so both delete forms have to return them with
// free.
void* operator new(std::size_t size)
{
    if (!t_refuseNew)
    {
        // malloc may answer a request for 0 bytes with null, which would be taken here for a lack
        // of memory, so at least 1 byte is asked for.
        if (void* block = std::malloc(size ? size : 1))
        {
            return block;
        }
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

// The compiler may call this sized form when it knows the object's size. It is replaced along with
// the plain one so that neither hands a malloc block to another allocator.
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace
{
// Each test runs on a fresh thread, so it starts with an empty chain.
template <typename Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    thread.join();
}
} // namespace

TEST(ErrorChain, RecordTextsHoldTheWholeHistoryNewestFirst)
{
    OnNewThread([] {
        PushError(87, "M", FACILITY_ARCHIVE);
        ErrorRecord* first = GetThreadErrorState()->chain;
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->text, "[0] err=87 text=M\n");
        EXPECT_EQ(first->depth, 0);
        EXPECT_EQ(first->facility, FACILITY_ARCHIVE);

        // This push reuses the head's address, so "first" now shows err=2 and the contents of the
        // older record are found behind it. A pointer kept across a push therefore does not keep
        // its error.
        PushError(2, "N", FACILITY_FILE);
        ErrorRecord* newest = GetThreadErrorState()->chain;
        EXPECT_EQ(newest, first) << "the newest record keeps its address";
        EXPECT_STREQ(newest->text, "[1] err=2 text=N\n[0] err=87 text=M\n");
        EXPECT_STREQ(newest->message, "N");
        EXPECT_EQ(newest->code, 2);
        ASSERT_NE(newest->next, nullptr);
        EXPECT_STREQ(newest->next->message, "M");
        EXPECT_EQ(newest->next->code, 87);
        EXPECT_EQ(newest->next->next, nullptr);
    });
}

TEST(ErrorChain, KeepsSixteenRecordsAndDepthsKeepCounting)
{
    OnNewThread([] {
        // The pushes get depths 0 to 19. Sixteen records stay, 19 down to 4, so the countdown from
        // 19 stops at 3, the newest depth that was dropped.
        for (int i = 0; i < 20; ++i)
        {
            PushError(i, "x", 1);
        }
        int expectedDepth = 19;
        int count = 0;
        for (ErrorRecord* r = GetThreadErrorState()->chain; r; r = r->next, --expectedDepth, ++count)
        {
            EXPECT_EQ(r->depth, expectedDepth);
            EXPECT_EQ(r->code, expectedDepth);
        }
        EXPECT_EQ(count, kMaxChainRecords);
        EXPECT_EQ(expectedDepth, 3);
    });
}

TEST(ErrorChain, LongTextIsCutAt4095WhileTheMessageStaysWhole)
{
    OnNewThread([] {
        const std::string longMessage(5000, 'q');
        // The whole text would take 15 characters of prefix, 5000 of message and a newline, 5016
        // in all, so the cut at 4095 must take effect.
        PushError(5, longMessage.c_str(), 1);
        ErrorRecord* r = GetThreadErrorState()->chain;
        EXPECT_EQ(std::string(r->text).size(), 4095u);
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with".
        EXPECT_EQ(std::string(r->text).rfind("[0] err=5 text=qqq", 0), 0u);
        EXPECT_EQ(r->message, longMessage);

        // The new line takes 19 characters, which leaves 4095 - 19 = 4076 for the older text. What
        // falls off is the end, the oldest part.
        PushError(6, "new", 1);
        const std::string text = GetThreadErrorState()->chain->text;
        EXPECT_EQ(text.size(), 4095u);
        EXPECT_EQ(text.rfind("[1] err=6 text=new\n[0] err=5 text=q", 0), 0u);
    });
}

TEST(ErrorChain, NullMessageAndLastErrorRules)
{
    OnNewThread([] {
        EXPECT_EQ(GetLastError(), 0);
        EXPECT_EQ(GetAuxValue(), 0u);
        PushError(3, nullptr, 1);
        EXPECT_STREQ(GetThreadErrorState()->chain->message, "");
        EXPECT_STREQ(GetThreadErrorState()->chain->text, "[0] err=3 text=\n");
        EXPECT_EQ(GetLastError(), 0) << "a push leaves the last error alone";
        SetLastError(1006);
        PushError(4, "y", 1);
        EXPECT_EQ(GetLastError(), 1006);
    });
}

TEST(ErrorChain, AThreadsFirstErrorNeedsNoOperatorNew)
{
    // Core functions never throw: setting and pushing the first error of a thread must
    // not depend on an allocation that can fail.
    OnNewThread([] {
        bool threw = false;
        int lastError = 0;
        // While the flag is set only the calls under test may run. Their results go into locals,
        // because a failing expectation builds its message with operator new and would throw here.
        t_refuseNew = true;
        try
        {
            SetLastError(8);
            PushError(8, "out of memory", 1);
            lastError = GetLastError();
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
        t_refuseNew = false;
        EXPECT_FALSE(threw);
        EXPECT_EQ(lastError, 8);
        ASSERT_NE(GetThreadErrorState()->chain, nullptr);
        EXPECT_STREQ(GetThreadErrorState()->chain->text, "[0] err=8 text=out of memory\n");
    });
}

TEST(ErrorChain, LastErrorAndChainArePerThread)
{
    OnNewThread([] {
        SetLastError(42);
        PushError(42, "here", 1);
        // Runs while the outer thread still holds error 42, so any state shared between the two
        // would show up.
        OnNewThread([] {
            EXPECT_EQ(GetLastError(), 0);
            EXPECT_EQ(GetThreadErrorState()->chain, nullptr);
        });
        EXPECT_EQ(GetLastError(), 42);
        EXPECT_NE(GetThreadErrorState()->chain, nullptr);
    });
}

TEST(ErrorChain, RecordingSwitchStopsPushes)
{
    OnNewThread([] {
        SetErrorRecording(false);
        PushError(1, "ignored", 1);
        // The switch also covers records built outside the thread's own chain.
        EXPECT_EQ(PrependErrorRecord(nullptr, 1, "x", 1), nullptr);
        SetErrorRecording(true);
        EXPECT_EQ(GetThreadErrorState()->chain, nullptr);
    });
}

TEST(ErrorChain, SetErrorChainFreesTheOldChainOnlyWhenReplaced)
{
    OnNewThread([] {
        PushError(1, "a", 1);
        ErrorRecord* current = GetThreadErrorState()->chain;
        EXPECT_EQ(SetErrorChain(current), current);
        // Builds a chain of one record that no thread holds yet. SetErrorChain then takes it over
        // and frees the old records, after which "current" must not be used.
        ErrorRecord* other = PrependErrorRecord(nullptr, 9, "b", 2);
        EXPECT_EQ(SetErrorChain(other), nullptr);
        EXPECT_EQ(GetThreadErrorState()->chain, other);
        EXPECT_EQ(SetErrorChain(nullptr), nullptr);
    });
}

TEST(ErrorChain, QueriesMatchByFacilityAndCode)
{
    OnNewThread([] {
        PushError(87, "a", 1);
        PushError(87, "b", 4);
        PushError(2, "c", 4);
        ErrorRecord* chain = GetThreadErrorState()->chain;

        struct Case
        {
            int facility;
            int code;
            std::size_t both, facilityOnly, codeOnly;
        };
        // The columns are facility, code, then the expected matches for both, for facility alone
        // and for code alone. Facility 4 with code 87 matches only "b" on both, but "b" and "c" by
        // facility and "a" and "b" by code.
        const Case cases[] = {{4, 87, 1, 2, 2}, {1, 2, 0, 1, 1}, {20, 5, 0, 0, 0}};
        for (const Case& c : cases)
        {
            ErrorList both, byFacility, byCode;
            EXPECT_EQ(CollectErrors(chain, c.facility, c.code, both), c.both > 0);
            EXPECT_EQ(CollectFacilityErrors(chain, c.facility, byFacility), c.facilityOnly > 0);
            EXPECT_EQ(CollectCodeErrors(chain, c.code, byCode), c.codeOnly > 0);
            EXPECT_EQ(both.size(), c.both);
            EXPECT_EQ(byFacility.size(), c.facilityOnly);
            EXPECT_EQ(byCode.size(), c.codeOnly);
        }

        ErrorList seen;
        EXPECT_TRUE(FindErrors(
            chain, 4, 2, [](ErrorRecord* r, void* ctx) { static_cast<ErrorList*>(ctx)->push_back(r); }, &seen));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_STREQ(seen[0]->message, "c");
        // The callback is optional: without one the search only tells whether something matches.
        EXPECT_TRUE(FindFacilityErrors(chain, 1, nullptr, nullptr));
        EXPECT_TRUE(FindCodeErrors(chain, 87, nullptr, nullptr));
        EXPECT_TRUE(HasErrorCode(chain, 2));
        EXPECT_FALSE(HasErrorCode(chain, 3));
    });
}

TEST(ErrorChain, ErrorsSinceSeesOnlyNewRecords)
{
    OnNewThread([] {
        // An empty chain gives -1, one below the depth 0 of a first record, so a marker taken now
        // would still count that record as new.
        EXPECT_EQ(ChainDepth(), -1);
        PushError(1, "stale", 1);
        const auto marker = ChainDepth();
        EXPECT_TRUE(ErrorsSince(marker).empty());
        PushError(2, "fresh", 1);
        const ErrorList fresh = ErrorsSince(marker);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0]->code, 2);
    });
}

// A long-lived thread's chain keeps counting past the int range; the depth marks must
// still order old and new records (a wrapped depth would hide every new record).
TEST(ErrorChain, DepthsKeepCountingPastTheIntRange)
{
    OnNewThread([] {
        PushError(1, "old", 1);
        GetThreadErrorState()->chain->depth = 2'147'483'647; // as after 2^31 pushes
        const auto marker = ChainDepth();
        EXPECT_EQ(marker, 2'147'483'647);
        PushError(2, "new", 1);
        EXPECT_EQ(ChainDepth(), 2'147'483'648LL);
        const ErrorList fresh = ErrorsSince(marker);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0]->code, 2);
        EXPECT_EQ(std::string(fresh[0]->text).rfind("[2147483648] err=2 text=new\n", 0), 0u);
    });
}
