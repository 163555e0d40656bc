#pragma once
// An installed Agent that is the Agent peer, for the tests that run the real program, and
// its stop by the pid it writes. The including test defines HALVORNE_AGENT_PEER and
// HALVORNE_CLIENT_STUB, the two programs' paths.

#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace SetupRunTesting
{
// An installed Agent bundle of the given version whose program runs the Agent peer for
// peerBundle, writing its pid to "agent.pid" in the test's folder. The peer ends with
// this test process, even when a time-out kills the test. peerOptions go to every peer
// the bundle starts (its faults from the start, the client installed).
// The programs an installed Agent runs: the Agent peer and the client stub it starts.
struct AgentPeerPrograms
{
    std::string peer = HALVORNE_AGENT_PEER;
    std::string client = HALVORNE_CLIENT_STUB;
};

inline void InstallAgentPeer(const std::string& bundle, const std::string& peerBundle,
                             const TestSupport::TempDir& dir, int version, const std::string& peerOptions = {},
                             const AgentPeerPrograms& programs = {})
{
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    TestSupport::WriteFile(bundle + "/Contents/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleExecutable</key><string>Agent</string>"
                           "<key>HalvorneFileVersion</key><string>1.0.0." +
                               std::to_string(version) + "</string></dict></plist>");
    const std::string program = bundle + "/Contents/MacOS/Agent";
    TestSupport::WriteFile(program, "#!/bin/sh\necho $$ > \"" + (dir / "agent.pid") + "\"\nexec \"" +
                                        programs.peer + "\" --bundle \"" + peerBundle + "\" --client \"" +
                                        programs.client + "\" --parent-pid " +
                                        std::to_string(getpid()) + " " + peerOptions + " \"$@\"\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
}

// The Agent peer the program started, stopped by its pid.
inline void StopAgentPeer(const TestSupport::TempDir& dir)
{
    const std::string pidText = TestSupport::ReadFile(dir / "agent.pid");
    const int pid = pidText.empty() ? 0 : std::atoi(pidText.c_str());
    if (pid > 0 && kill(pid, SIGTERM) == 0)
    {
        (void)TestSupport::WaitFor([pid] { return kill(pid, 0) != 0; }, std::chrono::seconds(10));
    }
}
} // namespace SetupRunTesting
