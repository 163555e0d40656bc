// The program without a display, in Setup and in Launcher mode, against the Agent peer
// installed as the current Agent, with one fault of the Agent's in force from the peer's
// start (so an Agent the program starts again has it too), or a SIGTERM while the run
// waits on the Agent. Each run must end within its bound, with the error that stopped
// it or, after a quit, with the words that say so: never a hang, never a crash report,
// never "complete" after a stop. The bounds of the program's waits on the Agent are the
// short ones the copied bundle's settings give (AgentWaits). Each run prints its line of
// the table: the time from the fault to the end and the run's last words.

#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "tests/app/support/AgentPeerLog.h"
#include "tests/app/support/InstalledAgentPeer.h"
#include "tests/app/support/SetupProgram.h"
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace
{
constexpr int kAgentVersion = 2;

// The program's bounds in these runs, and what the bound of each case is made of.
constexpr const char* kShortWaits = R"("AgentWaits": {"StartSeconds": 6, "RequestSeconds": 10, "StallSeconds": 8,)"
                                    R"( "ClientCheckSeconds": 8, "LaunchSeconds": 5})";

// The screen's codes of the errors the cases end with.
constexpr const char* kAgentNotStarted = "HVNWDMBTS0000005C"; // 92
constexpr const char* kClientNotStarted = "HVNWDMBTS0000005D"; // 93
constexpr const char* kClientBusy = "HVNWDMBTS0000005E"; // 94
constexpr const char* kRequestRefused = "HVNWDMAGT000008FC"; // Agent error 2300
constexpr const char* kTimedOut = "HVNWDMAGT00000908"; // Agent error 2312
constexpr const char* kNoUsableAnswer = "HVNWDMAGT00000960"; // Agent error 2400

std::string Quoted(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    return out;
}

// One script of the peer: every request of method and path gets reply (a JSON object).
std::string Script(const std::string& method, const std::string& path, const std::string& reply)
{
    return R"({"method": ")" + method + R"(", "path": ")" + path + R"(", "replies": [)" + reply + "]}";
}

std::string Body(const std::string& json)
{
    return R"({"status": 200, "body": ")" + Quoted(json) + "\"}";
}

const std::string kProgressAtHalf =
    Body(R"({"state": 1002, "progress": 0.5, "paused": false, "error_details": {}, "download_rate": 1000,)"
         R"( "download_remaining": 500, "download_total": [1000], "download_current": [500], "thresholds": [0.25, 1.0],)"
         R"( "time_playable": 3, "time_complete": 9})");
const std::string kProgressStuck =
    Body(R"({"state": 1002, "progress": 0.3, "paused": false, "error_details": {}, "download_rate": 1000})");
// The client's data with a newer version than the installed one.
const std::string kOutdatedClient =
    Body(R"({"install_dir": "/tmp/Games/Voidrunner", "local_version": "1.0.0.1", "current_version": 2,)"
         R"( "playable": true, "update_method": "klvs", "display_locales": ["enUS"],)"
         R"( "operations": [{"repair": "/repair/voidrunner"}, {"backfill": "/backfill/voidrunner"}]})");
// An update the Agent takes without asking for a form.
const std::string kUpdateAccepted = Script("POST", "/update", Body(R"({"response_uri": "/install/voidrunner"})"));

// Replies in turn: the reply times over, then the default script's.
std::string Times(int count, const std::string& reply, const std::string& then = R"({"default": true})")
{
    std::string list;
    for (int i = 0; i < count; ++i)
    {
        list += reply + ", ";
    }
    return list + then;
}
const std::string kRefused = R"({"status": 500, "body": "{}"})";
// The form of the Agent's first reply to an install, without the job it asks it for.
const std::string kFormOnly =
    R"("form": {"eula": {"url": "/eula.html", "eula": false, "error": 0}, "game_dir": {"required_space": 1073741824,)"
    R"( "default": "/tmp/Games", "dirname": "Voidrunner", "game_dir": "/tmp/Games/Voidrunner", "replace_install": false,)"
    R"( "warning": 0, "error": 0}, "language": {"list": ["enUS"], "default": ["enUS"], "language": ["enUS"],)"
    R"( "error": 0}, "finalized": false})";
std::string Status(int status, const std::string& json)
{
    return R"({"status": )" + std::to_string(status) + R"(, "body": ")" + Quoted(json) + "\"}";
}
const std::string kProgressEarly = Body(R"({"state": 1001, "progress": 0.1, "paused": false, "error_details": {}})");
// An Agent that ends on the third poll of each of its lives.
const std::string kDiesOnTheThirdPoll =
    Script("GET", "/install/voidrunner", kProgressEarly + ", " + kProgressAtHalf + R"(, {"exit": true})");
// Progress that swings between two figures for half a minute of polls.
std::string Swings()
{
    std::string list;
    for (int i = 0; i < 30; ++i)
    {
        list += kProgressEarly + ", " + kProgressAtHalf + ", ";
    }
    return Script("GET", "/install/voidrunner", list + kProgressAtHalf);
}
// Waits where only the bound on Agent restarts ends a run soon.
constexpr const char* kLongStall = R"("AgentWaits": {"StartSeconds": 6, "RequestSeconds": 10, "StallSeconds": 120,)"
                                   R"( "ClientCheckSeconds": 8, "LaunchSeconds": 5})";
// Waits where a request's spell without a usable reply ends long before the stall bound.
constexpr const char* kSpellBeforeStall = R"("AgentWaits": {"StartSeconds": 6, "RequestSeconds": 6, "StallSeconds": 60,)"
                                          R"( "ClientCheckSeconds": 8, "LaunchSeconds": 5})";
const std::string kUnavailable = R"({"status": 503, "body": "{}"})";
// Waits an Agent that answers in 17 s fits: an exchange may take 30 s, a launch too.
constexpr const char* kLateReplyWaits = R"("AgentWaits": {"StartSeconds": 6, "RequestSeconds": 30, "StallSeconds": 40,)"
                                        R"( "ClientCheckSeconds": 8, "LaunchSeconds": 30})";
// A start bound that a silent port would use up whole.
constexpr const char* kStartWaits = R"("AgentWaits": {"StartSeconds": 20, "RequestSeconds": 10, "StallSeconds": 8,)"
                                    R"( "ClientCheckSeconds": 8, "LaunchSeconds": 5})";
// The client's update refused once as the Agent is busy, then taken.
const std::string kUpdateRefusedOnce =
    Script("POST", "/update", kUnavailable + ", " + Body(R"({"response_uri": "/install/voidrunner"})"));
// A status reply of a quarter of a GiB.
const std::string kHugeStatus = Script("GET", "/agent", R"({"status": 200, "bodySize": 268435456})");

enum Mode
{
    MODE_SETUP,
    MODE_LAUNCHER,
};

struct AgentCase
{
    const char* name;
    Mode mode;
    std::vector<std::string> scripts; // the peer's faults from its start
    // The first request of this kind ("GET /agent") is the fault; with quitOn set, it
    // is what the run waits in when the test sends SIGTERM, and the signal is the fault.
    const char* fault;
    bool quitOn = false;
    const char* words = "";   // in the program's output; empty: a run that ended well
    int boundSeconds = 30;    // from the fault to the end of the run
    const char* logged = "";  // in the run's log, when not empty
    const char* waits = kShortWaits; // the bundle's AgentWaits
    int maxPeers = 0;         // not 0: at most this many Agents were started
    // Not empty: a request of this kind ("POST /install") that the Agent must have
    // received exactly once, however late its reply.
    const char* sentOnce = "";
    // Not 0: the fault is a stop of the program itself (SIGSTOP) for this long, once the
    // fault's request is under way; the run goes on (SIGCONT) and is timed from then.
    int stopSeconds = 0;
    // The Agent's port file names a port another program took: it accepts and never answers.
    bool stalePort = false;
};

void PrintTo(const AgentCase& agentCase, std::ostream* out)
{
    *out << agentCase.name;
}

using PeerRequest = TestSupport::LoggedAgentRequest;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class AgentCaseTests : public ::testing::TestWithParam<AgentCase>
{
protected:
    void TearDown() override { SetupRunTesting::StopAgentPeer(m_dir); }

    void Start(const AgentCase& agentCase)
    {
        std::string scripts = "[";
        for (const std::string& script : agentCase.scripts)
        {
            scripts += (scripts.size() > 1 ? ", " : "") + script;
        }
        TestSupport::WriteFile(m_dir / "peer-script.json", scripts + "]");
        std::string options = "--script \"" + (m_dir / "peer-script.json") + "\" --log \"" + (m_dir / "peer-log.txt") + "\"";
        if (agentCase.mode == MODE_LAUNCHER)
        {
            options += " --installed"; // a Setup installed the client before
        }
        for (const std::string& bundle :
             {m_agentFolder + "/Agent.app", m_agentFolder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app"})
        {
            SetupRunTesting::InstallAgentPeer(bundle, bundle, m_dir, kAgentVersion, options);
            if (agentCase.stalePort)
            {
                ASSERT_NO_FATAL_FAILURE(NameSilentPort(bundle.substr(0, bundle.size() - 4) + ".dat"));
            }
        }
        ASSERT_TRUE(m_patch.Running());
        ASSERT_TRUE(m_patch.Client().ScriptJson(
            PatchService::AgentReplyScriptJson(kAgentVersion, "http://127.0.0.1:1/agent/Agent.mfil")));
        TestSupport::SetupLaunch launch;
        launch.name = std::string("AgentCase") + agentCase.name;
        launch.patchUrl = m_patch.Client().Url("");
        launch.display = false;
        launch.crashReporter = true; // a hang would be reported: none may be
        launch.productUid = "voidrunner";
        launch.mode = agentCase.mode == MODE_SETUP ? "setup" : "launcher";
        launch.settings = agentCase.waits;
        launch.more = {"HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"),
                       std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB,
                       "HALVORNE_SCREENSHOT_DIR=" + (m_dir / "screens")};
        m_startedMs = NowMs();
        ASSERT_TRUE(m_program.Start(launch));
    }

    // Writes a port file naming a loopback port that accepts connections (the kernel takes
    // them) and never answers: a port the Agent had, taken by another program since.
    void NameSilentPort(const std::string& portFile)
    {
        ASSERT_GT(m_silent.Port(), 0);
        TestSupport::WriteFile(portFile, std::to_string(m_silent.Port()) + "\n");
    }

    // How many requests of that kind ("METHOD path") the peers received.
    std::size_t RequestCount(const std::string& kind) const
    {
        std::size_t count = 0;
        for (const PeerRequest& request : PeerRequests())
        {
            count += request.method + " " + request.path == kind ? 1 : 0;
        }
        return count;
    }

    // Every request the peers of this run received, oldest first.
    std::vector<PeerRequest> PeerRequests() const { return TestSupport::ReadAgentPeerLog(m_dir / "peer-log.txt"); }

    // When the first request of that kind ("METHOD path") came; 0 when none did.
    std::int64_t FirstRequestMs(const std::string& kind) const
    {
        for (const PeerRequest& request : PeerRequests())
        {
            if (request.method + " " + request.path == kind)
            {
                return request.atMs;
            }
        }
        return 0;
    }

    std::string RunLog() const { return m_program.RunLog(); }

    // How many times the Agent peers started the client (each start logs its "--uid=").
    std::size_t ClientStarts() const
    {
        std::istringstream lines(TestSupport::ReadFile(m_dir / "client.txt"));
        std::size_t starts = 0;
        for (std::string line; std::getline(lines, line);)
        {
            starts += line.starts_with("--uid=") ? 1 : 0;
        }
        return starts;
    }

    // The name of the last picture the run kept ("NN-<screen>-end.png"), or "-".
    std::string LastScreen() const
    {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(m_dir / "screens"))
        {
            for (const auto& entry : std::filesystem::directory_iterator(m_dir / "screens"))
            {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names.empty() ? std::string("-") : names.back();
    }

    bool CrashReported() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "Errors", error))
        {
            if (entry.path().filename().string().ends_with(" Crash.txt"))
            {
                return true;
            }
        }
        return false;
    }

    // The program's own last words: its last line that says how the run ended.
    std::string LastWords() const
    {
        std::istringstream lines(m_program.Output());
        std::string last;
        for (std::string line; std::getline(lines, line);)
        {
            if (line.find("ended with error") != std::string::npos || line.find("was stopped by") != std::string::npos)
            {
                last = line;
            }
        }
        return last.empty() ? std::string("(none: the run ended well)") : last;
    }

    TestSupport::TempDir m_dir;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::SetupProgram m_program{m_dir};
    const std::string m_agentFolder = m_dir / "shared/Wyndmoor/Agent";
    std::int64_t m_startedMs = 0;
    TestSupport::LoopbackSocket m_silent;
};

const AgentCase kCases[] = {
    // Setup: a first install of the client.
    {"SetupRuns", MODE_SETUP, {}, "", false, "", 60, "Wyndmoor launched successfully."},
    {"SetupStatusTrickles", MODE_SETUP,
     {Script("GET", "/agent", R"({"status": 200, "bodySize": 4096, "trickleMs": 500})")}, "GET /agent", false,
     kAgentNotStarted, 40},
    {"SetupAgentSilent", MODE_SETUP, {Script("GET", "/agent", R"({"delayMs": 600000})")}, "GET /agent", false,
     kAgentNotStarted, 40},
    // A launch whose reply is lost may have started the client: it is asked for neither
    // again nor through another state, and the run says that no answer came.
    {.name = "SetupLaunchReplyDropped", .mode = MODE_SETUP,
     .scripts = {Script("POST", "/gamesession", R"({"drop": true})")}, .fault = "POST /gamesession",
     .words = kNoUsableAnswer, .boundSeconds = 20, .logged = "No answer came to the launch of Wyndmoor",
     .sentOnce = "POST /gamesession"},
    {"SetupClientDataRefused", MODE_SETUP, {Script("GET", "/game/voidrunner", Body(R"({"error": 2300})"))},
     "GET /game/voidrunner", false, kRequestRefused, 30},
    {"SetupProgressStuck", MODE_SETUP, {Script("GET", "/install/voidrunner", kProgressStuck)},
     "GET /install/voidrunner", false, kTimedOut, 30, "Progress: ZONE_INSTALLCLIENT_WEB 27%"},
    {"SetupSigtermInStalledStatusQuery", MODE_SETUP, {Script("GET", "/agent", R"({"delayMs": 600000})")},
     "GET /agent", true, "was stopped by SIGTERM", 3},
    {"SetupSigtermWhileInstalling", MODE_SETUP, {Script("GET", "/install/voidrunner", kProgressAtHalf)},
     "GET /install/voidrunner", true, "was stopped by SIGTERM", 3, "Install screen shows: Install_Stopped"},
    // A short spell of refused polls costs the polls, not the run.
    {"SetupPollsRefusedBriefly", MODE_SETUP, {Script("GET", "/install/voidrunner", Times(5, kRefused))},
     "GET /install/voidrunner", false, "", 60, "Wyndmoor launched successfully."},
    // The Agent takes the install without naming the job it runs for it.
    {"SetupInstallAsksAFormOfNoJob", MODE_SETUP, {Script("POST", "/install", Status(201, "{}"))}, "POST /install",
     false, kNoUsableAnswer, 20, "The Agent named no job for voidrunner Update"},
    {"SetupInstallTakenAsNoJob", MODE_SETUP, {Script("POST", "/install", Status(200, "{}"))}, "POST /install", false,
     kNoUsableAnswer, 20, "The Agent named no job for voidrunner Update"},
    // The Agent takes the install at once, without a form: it runs without a report that
    // it started.
    {"SetupInstallTakenAtOnce", MODE_SETUP,
     {Script("POST", "/install", Status(200, R"({"response_uri": "/install/voidrunner"})"))}, "POST /install", false,
     "", 60, "Wyndmoor launched successfully."},
    {"SetupInstallFormWithoutItsJob", MODE_SETUP, {Script("POST", "/install", Status(201, "{" + kFormOnly + "}"))},
     "POST /install", false, kNoUsableAnswer, 20, "The Agent named no job for voidrunner Update"},
    {"SetupInstallJobANumber", MODE_SETUP,
     {Script("POST", "/install", Status(201, "{" + kFormOnly + R"(, "response_uri": 17})"))}, "POST /install", false,
     kNoUsableAnswer, 20, "The Agent named no job for voidrunner Update"},
    // A first request refused once is sent again soon; one refused for ever ends with
    // error 2400 once it has gone a request's time without a usable reply.
    {"SetupInstallRefusedOnce", MODE_SETUP, {Script("POST", "/install", Times(1, kUnavailable))}, "POST /install",
     false, "", 60, "Wyndmoor launched successfully."},
    {"SetupInstallRefusedForEver", MODE_SETUP, {Script("POST", "/install", kUnavailable)}, "POST /install", false,
     kNoUsableAnswer, 20, "The Agent gave no usable reply to POST /install", kSpellBeforeStall},
    // Every answer to the form brings the form again: the Agent never starts the install.
    {"SetupFormAnswerRefusedForEver", MODE_SETUP,
     {Script("POST", "/install/voidrunner",
             Status(202, "{" + kFormOnly + R"(, "response_uri": "/install/voidrunner"})"))},
     "POST /install/voidrunner", false, kTimedOut, 25, "The Agent did not start the install within 8 s"},
    // The Agent dies on every third poll: it is started again only up to the bound.
    {"SetupAgentDiesOnEveryThirdPoll", MODE_SETUP, {kDiesOnTheThirdPoll}, "GET /install/voidrunner", false,
     kAgentNotStarted, 45, "did not keep running: it is not started again", kLongStall, 5},
    // Progress that only swings back is no progress.
    {"SetupProgressSwings", MODE_SETUP, {Swings()}, "GET /install/voidrunner", false, kTimedOut, 22,
     "The Agent reported nothing new for 8 s"},
    {"SetupStatusHuge", MODE_SETUP, {kHugeStatus}, "GET /agent", false, kNoUsableAnswer, 20,
     "The Agent's status reply passed 16 MiB: refused"},
    // Launcher: the client installed and current, unless a case says otherwise.
    {"LauncherRuns", MODE_LAUNCHER, {}, "", false, "", 30, "Wyndmoor launched successfully."},
    {"LauncherStatusTrickles", MODE_LAUNCHER,
     {Script("GET", "/agent", R"({"status": 200, "bodySize": 4096, "trickleMs": 500})")}, "GET /agent", false,
     kAgentNotStarted, 30},
    {"LauncherAgentSilent", MODE_LAUNCHER, {Script("GET", "/agent", R"({"delayMs": 600000})")}, "GET /agent", false,
     kAgentNotStarted, 30},
    {.name = "LauncherLaunchReplyDropped", .mode = MODE_LAUNCHER,
     .scripts = {Script("POST", "/gamesession", R"({"drop": true})")}, .fault = "POST /gamesession",
     .words = kNoUsableAnswer, .boundSeconds = 20, .logged = "No answer came to the launch of Wyndmoor",
     .sentOnce = "POST /gamesession"},
    {"LauncherLaunchConflict", MODE_LAUNCHER, {Script("POST", "/gamesession", Body(R"({"error": 2410})"))},
     "POST /gamesession", false, kClientBusy, 30, "the run ends with the launch's failure"},
    {"LauncherLaunchConflictUpdateTaken", MODE_LAUNCHER,
     {Script("POST", "/gamesession", Body(R"({"error": 2410})")), kUpdateAccepted}, "POST /gamesession", false,
     kClientBusy, 40},
    {"LauncherLaunchGameMissing", MODE_LAUNCHER, {Script("POST", "/gamesession", Body(R"({"error": 2101})"))},
     "POST /gamesession", false, kClientNotStarted, 30, "Failed to launch Wyndmoor via agent: 2101"},
    {"LauncherLaunchServerError", MODE_LAUNCHER, {Script("POST", "/gamesession", R"({"status": 503, "body": "{}"})")},
     "POST /gamesession", false, kClientNotStarted, 40, "the run ends with the launch's failure"},
    {"LauncherClientOutdated", MODE_LAUNCHER, {Script("GET", "/game/voidrunner", kOutdatedClient)}, "POST /update",
     false, kNoUsableAnswer, 30, "an install form that nothing in this run answers"},
    {"LauncherClientOutdatedUpdateTaken", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted}, "POST /update", false, "", 30,
     "Wyndmoor launched successfully."},
    {"LauncherClientDataRefused", MODE_LAUNCHER, {Script("GET", "/game/voidrunner", Body(R"({"error": 2300})"))},
     "GET /game/voidrunner", false, kRequestRefused, 30},
    {"LauncherProgressStuck", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted,
      Script("GET", "/install/voidrunner", kProgressStuck)},
     "GET /install/voidrunner", false, kTimedOut, 30, "Progress: ZONE_UPDATECLIENT 7"},
    {"LauncherSigtermInStalledStatusQuery", MODE_LAUNCHER, {Script("GET", "/agent", R"({"delayMs": 600000})")},
     "GET /agent", true, "was stopped by SIGTERM", 3},
    {"LauncherSigtermWhileUpdating", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted,
      Script("GET", "/install/voidrunner", kProgressAtHalf)},
     "GET /install/voidrunner", true, "was stopped by SIGTERM", 3, "Install screen shows: Install_Stopped"},
    {"LauncherPollsRefusedBriefly", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted,
      Script("GET", "/install/voidrunner", Times(5, kRefused))},
     "GET /install/voidrunner", false, "", 60, "Wyndmoor launched successfully."},
    {"LauncherUpdateRefusedOnce", MODE_LAUNCHER, {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateRefusedOnce},
     "POST /update", false, "", 30, "Wyndmoor launched successfully."},
    {"LauncherUpdateRefusedForEver", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), Script("POST", "/update", kUnavailable)}, "POST /update",
     false, kNoUsableAnswer, 20, "The Agent gave no usable reply to POST /update", kSpellBeforeStall},
    {"LauncherUpdateTakenAsNoJob", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), Script("POST", "/update", Status(200, "{}"))},
     "POST /update", false, kNoUsableAnswer, 20, "The Agent named no job for voidrunner Update"},
    {"LauncherAgentDiesOnEveryThirdPollWhileUpdating", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted, kDiesOnTheThirdPoll},
     "GET /install/voidrunner", false, kAgentNotStarted, 45, "did not keep running: it is not started again",
     kLongStall, 5},
    {"LauncherProgressSwings", MODE_LAUNCHER,
     {Script("GET", "/game/voidrunner", kOutdatedClient), kUpdateAccepted, Swings()}, "GET /install/voidrunner",
     false, kTimedOut, 22, "The Agent reported nothing new for 8 s"},
    {"LauncherStatusHuge", MODE_LAUNCHER, {kHugeStatus}, "GET /agent", false, kNoUsableAnswer, 20,
     "The Agent's status reply passed 16 MiB: refused"},
    // The Agent answers a request that changes something late, well inside the exchange's
    // bound: the reply is taken, and the request was sent once (one install, one client).
    {.name = "SetupInstallAnsweredLate", .mode = MODE_SETUP,
     .scripts = {Script("POST", "/install", R"({"delayMs": 17000, "default": true})")}, .fault = "POST /install",
     .boundSeconds = 45, .logged = "Wyndmoor launched successfully.", .waits = kLateReplyWaits,
     .sentOnce = "POST /install"},
    {.name = "LauncherLaunchAnsweredLate", .mode = MODE_LAUNCHER,
     .scripts = {Script("POST", "/gamesession", R"({"delayMs": 17000, "default": true})")},
     .fault = "POST /gamesession", .boundSeconds = 30, .logged = "Wyndmoor launched successfully.",
     .waits = kLateReplyWaits, .sentOnce = "POST /gamesession"},
    // The Agent starts the client at once and answers the launch after most of the
    // exchange's bound, longer than the launch's own bound: the launch waits for the
    // request in flight, which is sent once (one client), and the run ends well.
    {.name = "SetupLaunchAnsweredAfterMostOfTheBound", .mode = MODE_SETUP,
     .scripts = {Script("POST", "/gamesession", R"({"delayMs": 8000, "default": true})")},
     .fault = "POST /gamesession", .boundSeconds = 20, .logged = "Wyndmoor launched successfully.",
     .sentOnce = "POST /gamesession"},
    {.name = "LauncherLaunchAnsweredAfterMostOfTheBound", .mode = MODE_LAUNCHER,
     .scripts = {Script("POST", "/gamesession", R"({"delayMs": 8000, "default": true})")},
     .fault = "POST /gamesession", .boundSeconds = 20, .logged = "Wyndmoor launched successfully.",
     .sentOnce = "POST /gamesession"},
    // The version check the launch starts is answered after most of the bound, or held
    // past it: it is sent once either way, and a launch waits behind it.
    {.name = "LauncherVersionAnsweredAfterMostOfTheBound", .mode = MODE_LAUNCHER,
     .scripts = {Script("POST", "/version", R"({"delayMs": 8000, "default": true})")}, .fault = "POST /version",
     .boundSeconds = 20, .logged = "Wyndmoor launched successfully.", .sentOnce = "POST /version"},
    {.name = "LauncherVersionHeldPastTheBound", .mode = MODE_LAUNCHER,
     .scripts = {Script("POST", "/version", R"({"delayMs": 600000, "default": true})")}, .fault = "POST /version",
     .words = kNoUsableAnswer, .boundSeconds = 20, .logged = "The Agent gave no usable reply to POST /version",
     .sentOnce = "POST /version"},
    // The program itself is stopped (Ctrl-Z, SIGSTOP) for longer than every bound while a
    // poll's reply arrives: once it goes on it reads that reply and the install goes on.
    {.name = "SetupStoppedDuringAPoll", .mode = MODE_SETUP,
     .scripts = {Script("GET", "/install/voidrunner", R"({"delayMs": 2000, "default": true}, {"default": true})")},
     .fault = "GET /install/voidrunner", .boundSeconds = 40, .logged = "Wyndmoor launched successfully.",
     .stopSeconds = 45},
    // The Agent is installed and not running; its port file names a port that accepts and
    // never answers. The port is given up and the installed Agent started.
    {.name = "SetupStalePortFile", .mode = MODE_SETUP, .scripts = {}, .fault = "", .boundSeconds = 40,
     .logged = "Wyndmoor launched successfully.", .waits = kStartWaits, .stalePort = true},
    // The Agent cannot start the client. The update tried next fails too, and the run
    // names the first cause: the client that could not be started.
    {"LauncherClientCannotStart", MODE_LAUNCHER,
     {Script("POST", "/gamesession",
             Body(R"({"error": 2500, "error_message": "the client could not be started"})"))},
     "POST /gamesession", false, kClientNotStarted, 40, "the run ends with the launch's failure"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AgentCaseTests, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AgentCaseTests, TheRunEndsWithinItsBoundWithTheWordsOfItsEnd)
{
    const AgentCase& agentCase = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(agentCase));
    std::int64_t faultMs = 0;
    if (agentCase.stopSeconds != 0)
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return FirstRequestMs(agentCase.fault) != 0; },
                                         std::chrono::seconds(60)))
            << m_program.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(m_program.Signal(SIGSTOP));
        std::this_thread::sleep_for(std::chrono::seconds(agentCase.stopSeconds));
        ASSERT_TRUE(m_program.Signal(SIGCONT));
        faultMs = NowMs();
    }
    else if (agentCase.quitOn)
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return FirstRequestMs(agentCase.fault) != 0; },
                                         std::chrono::seconds(60)))
            << m_program.Output();
        // Well inside the wait: the request is under way, or the next poll is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_FALSE(m_program.EndsWithin(std::chrono::milliseconds(0))) << m_program.Output();
        ASSERT_TRUE(m_program.Signal(SIGTERM));
        faultMs = NowMs();
    }
    const bool ended = m_program.EndsWithin(std::chrono::seconds(agentCase.boundSeconds + 45));
    const std::int64_t endMs = NowMs();
    ASSERT_TRUE(ended) << "the run did not end\n" << m_program.Output();
    if (!agentCase.quitOn && agentCase.stopSeconds == 0)
    {
        faultMs = *agentCase.fault != '\0' ? FirstRequestMs(agentCase.fault) : m_startedMs;
        ASSERT_NE(faultMs, 0) << "the fault was never met: no " << agentCase.fault << "\n" << m_program.Output();
    }
    const std::string output = m_program.Output();
    const std::string log = RunLog();
    const double seconds = static_cast<double>(endMs - faultMs) / 1000.0;
    std::cout << "| " << (agentCase.mode == MODE_SETUP ? "Setup" : "Launcher") << " | " << agentCase.name << " | "
              << std::fixed << std::setprecision(1) << seconds << " s | " << LastWords() << " | " << LastScreen()
              << " |" << std::endl;

    EXPECT_LT(seconds, agentCase.boundSeconds) << output;
    const int status = m_program.WaitStatus();
    const bool endedWell = *agentCase.words == '\0';
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (endedWell ? 0 : 1))
        << "wait status " << status << "\n" << output;
    if (endedWell)
    {
        EXPECT_EQ(output.find("ended with error"), std::string::npos) << output;
        EXPECT_TRUE(std::filesystem::exists(m_dir / "client.txt")) << "the client was not launched\n" << log;
        EXPECT_EQ(ClientStarts(), 1u) << "client starts\n" << log;
    }
    else if (agentCase.quitOn)
    {
        EXPECT_NE(output.find(agentCase.words), std::string::npos) << output;
        EXPECT_EQ(output.find("ended with error"), std::string::npos) << output;
    }
    else
    {
        EXPECT_NE(output.find(std::string("ended with error ") + agentCase.words), std::string::npos) << output;
        // The error screen was the last one shown.
        EXPECT_NE(LastScreen().find("-error"), std::string::npos) << LastScreen();
    }
    if (*agentCase.logged != '\0')
    {
        EXPECT_NE(log.find(agentCase.logged), std::string::npos) << log;
    }
    if (agentCase.maxPeers != 0)
    {
        std::set<int> peers;
        for (const PeerRequest& request : PeerRequests())
        {
            peers.insert(request.peer);
        }
        EXPECT_LE(peers.size(), static_cast<std::size_t>(agentCase.maxPeers)) << "Agents started";
    }
    // Nothing says complete once the run was stopped.
    if (agentCase.quitOn)
    {
        const std::size_t quit = log.find("The user has asked bootstrapper to quit");
        ASSERT_NE(quit, std::string::npos) << log;
        for (const char* complete : {"Install screen shows: Install_Complete", "Install screen shows: Update_Complete"})
        {
            EXPECT_EQ(log.find(complete, quit), std::string::npos) << log.substr(quit);
        }
    }
    if (*agentCase.sentOnce != '\0')
    {
        std::string requests;
        for (const PeerRequest& request : PeerRequests())
        {
            requests += std::to_string(request.atMs - m_startedMs) + " ms: " + request.method + " " + request.path + "\n";
        }
        EXPECT_EQ(RequestCount(agentCase.sentOnce), 1u)
            << agentCase.sentOnce << " was sent again\n" << requests << log;
    }
    EXPECT_FALSE(CrashReported()) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}
} // namespace
