// A URL download whose program is stopped (SIGSTOP) for longer than its no-progress
// limit while the server prepares its reply, and continued before the reply comes: the
// limit counts only time in which the program ran, so the download waits on and brings
// the reply, and the request is sent once.

#include "core/net/UrlDownload.h"

#include "tests/support/ChildCheck.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using TestSupport::PeerReply;
using TestSupport::RecordingDownloadCallback;

namespace
{
// The limit is longer than the few seconds a stop may count for, the stop longer than
// the limit, and the reply comes a little after the program goes on.
constexpr unsigned kLimitMs = 8000;
constexpr unsigned kStopMs = 12000;
constexpr unsigned kReplyAfterMs = 13500;

// The child: one download of url, for as long as it takes; 0 when the reply came whole.
[[noreturn]] void RunDownload(const std::string& url, bool synchronous)
{
    RecordingDownloadCallback callback;
    callback.synchronous = synchronous;
    callback.timeoutMs = kLimitMs;
    // A synchronous download that failed returns false, its status told all the same.
    const bool started = Halvorne::URL::DownloadURL(url.c_str(), &callback) || synchronous;
    if (!started || !callback.WaitDone(std::chrono::seconds(60)))
    {
        ::_exit(3);
    }
    std::fprintf(stderr, "status %d, body \"%s\"\n", callback.Status(), callback.Body().c_str());
    if (callback.Status() == Halvorne::URL::DOWNLOAD_TIMED_OUT)
    {
        ::_exit(4);
    }
    ::_exit(callback.Status() == Halvorne::URL::DOWNLOAD_SUCCESS && callback.Body() == "the reply" ? 0 : 5);
}

TEST(UrlTransferStopNet, AStopLongerThanTheNoProgressLimitIsNoTimeOut)
{
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    ASSERT_GT(peer.Port(), 0);
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "synchronous" : "on the download thread");
        const std::string path = TestSupport::UniquePeerPrefix() + "held";
        ASSERT_TRUE(peer.Script(path, PeerReply{.body = "the reply", .delayMs = kReplyAfterMs}));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            RunDownload(peer.Url(path), synchronous);
        }
        const bool asked = peer.WaitForRequests(path, 1, std::chrono::seconds(30)).size() == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(asked);
        EXPECT_EQ(TestSupport::WaitForChildExit(pid, std::chrono::seconds(60)), 0) << "4: the download timed out";
        EXPECT_EQ(peer.Requests(path).size(), 1u) << "the request is sent once";
        (void)peer.Reset(path);
    }
}
} // namespace
