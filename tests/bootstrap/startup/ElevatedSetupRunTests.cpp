// Elevated Setup runs (root, with the invoking user in PKEXEC_UID) of the real program,
// and what that user, or another local user, can do around them: the folders an elevated
// run makes belong to the invoking user, so that user can change anything in them
// between and during runs. None of it may turn the run against root: whatever the run
// starts runs as the invoking user, nothing root owns is written through a link planted
// in the Agent's folder, and a stranger at the Agent's port gets no request. Nothing of
// the user's desktop is let in while the run is root: the user's display is opened (and
// a GTK module the user names loaded) only once the run is that user, an error before
// then is text, and no picture is written as root wherever the user points the pictures.
// The attackers' steps run as their own users (tests/support/OtherUser.h). Needs root.

#include "tests/bootstrap/startup/SetupRunFixture.h"
#include "tests/gui/support/VirtualDisplay.h"
#include "tests/support/MadeByRun.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/SharedDataMark.h"

// After gtest (the fixture's): Xlib defines None, Bool and the like as macros.
#include "tests/gui/support/ShownWindows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
using SetupRunTesting::kAgentVersion;
using SetupRunTesting::ReadAll;
using SetupRunTesting::SetupRunTests;

constexpr uid_t kInvoking = 4343;
constexpr uid_t kStranger = 4242;

uid_t OwnerOf(const std::string& path)
{
    struct stat data{};
    return ::lstat(path.c_str(), &data) == 0 ? data.st_uid : static_cast<uid_t>(-1);
}

// Every entry below folder whose owner is not uid, as "path (owner)".
std::vector<std::string> NotOwnedBy(const std::string& folder, uid_t uid)
{
    std::vector<std::string> others;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        const std::string path = it->path().string();
        if (OwnerOf(path) != uid)
        {
            others.push_back(path + " (" + std::to_string(OwnerOf(path)) + ")");
        }
    }
    return others;
}

// What a file of root's holds, and its mode.
struct RootFile
{
    std::string path;
    std::string bytes;
    mode_t mode = 0600;
};

class ElevatedSetupRunTests : public SetupRunTests
{
protected:
    void SetUp() override
    {
        if (!TestSupport::IsRoot())
        {
            GTEST_SKIP() << "an elevated run is root";
        }
        SetupRunTests::SetUp();
        // The user's own folders are the user's; the Agent the run starts writes its pid,
        // and the client stub its launches, into the test's folder, which is sticky as
        // /tmp is: no other user can rename or replace root's folders there (the shared
        // folder above the install base among them), so the run may trust it.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 01777), 0);
        for (const char* folder : {"config", "data", "home", "tmp"})
        {
            std::filesystem::create_directories(m_dir / folder);
            ASSERT_EQ(::chown((m_dir / folder).c_str(), kInvoking, kInvoking), 0);
        }
        // The run's shared data folder is one of the test's own: marked as an
        // administrator marks one.
        ASSERT_TRUE(TestSupport::MarkSharedDataFolder(m_dir / "shared"));
        // A root-only folder with files the run must never touch.
        std::filesystem::create_directories(m_dir / "root-only");
        ASSERT_EQ(::chmod((m_dir / "root-only").c_str(), 0700), 0);
        for (const char* name : {"secret", "other"})
        {
            m_rootFiles.push_back({m_dir / (std::string("root-only/") + name), std::string("root's ") + name, 0600});
            TestSupport::WriteFile(m_rootFiles.back().path, m_rootFiles.back().bytes);
            ASSERT_EQ(::chmod(m_rootFiles.back().path.c_str(), 0600), 0);
        }
        // What the user's processes run and read must be theirs to reach: the build's
        // folders may not be (a checkout in a private folder).
        std::filesystem::create_directories(m_dir / "programs");
        m_programs = {m_dir / "programs/halvorne-agent-peer", m_dir / "programs/halvorne-client-stub"};
        std::filesystem::copy_file(HALVORNE_AGENT_PEER, m_programs.peer);
        std::filesystem::copy_file(HALVORNE_CLIENT_STUB, m_programs.client);
        for (const std::string& program : {m_programs.peer, m_programs.client})
        {
            ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        }
        UseCollector();
        m_environment.push_back("PKEXEC_UID=" + std::to_string(kInvoking));
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        const std::string options = leakOptions ? leakOptions : "";
        const std::size_t at = options.find("suppressions=");
        if (at != std::string::npos)
        {
            const std::size_t end = options.find(':', at);
            const std::string file = options.substr(at + 13, end == std::string::npos ? std::string::npos : end - at - 13);
            std::filesystem::copy_file(file, m_dir / "lsan.supp");
            m_environment.push_back("LSAN_OPTIONS=" + options.substr(0, at) + "suppressions=" + (m_dir / "lsan.supp") +
                                    (end == std::string::npos ? std::string() : options.substr(end)));
        }
    }

    void TearDown() override
    {
        if (TestSupport::IsRoot())
        {
            SetupRunTests::TearDown();
        }
    }

    struct Peers
    {
        explicit Peers(const std::string& contentRoot) : content(contentRoot) {}
        TestSupport::PrivateHttpPeer content;
        TestSupport::PrivateHttpPeer patch;
    };

    // The content server and the patch service: of a fresh install (the Agent's package
    // published, no Agent installed) or of a current Agent (installed). Null when either
    // does not start.
    std::unique_ptr<Peers> StartPeers(bool fresh)
    {
        if (fresh)
        {
            std::filesystem::create_directories(m_dir / "content");
        }
        auto peers = std::make_unique<Peers>(fresh ? m_dir / "content" : m_dir.Path());
        if (!peers->content.Running() || !peers->patch.Running())
        {
            return nullptr;
        }
        if (fresh)
        {
            const std::string manifest = PublishPackage(peers->content, false);
            EXPECT_TRUE(
                peers->patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));
        }
        else
        {
            ScriptCurrentAgent(peers->content, peers->patch);
        }
        return peers;
    }

    int RunElevated(const Peers& peers, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> arguments = {"--elevated", "--mode=setup", "--locale=enUS",
                                              "--patchurl=" + peers.patch.Client().Url("")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunProgram(arguments);
    }

    // The invoking user named by this variable alone (PKEXEC_UID, SUDO_UID), or by none.
    void NameInvokingUserBy(const char* variable, const std::string& value = std::to_string(kInvoking))
    {
        m_environment.erase(std::remove_if(m_environment.begin(), m_environment.end(),
                                           [](const std::string& entry) {
                                               return entry.rfind("PKEXEC_UID=", 0) == 0 ||
                                                      entry.rfind("SUDO_UID=", 0) == 0;
                                           }),
                            m_environment.end());
        if (variable != nullptr)
        {
            m_environment.push_back(std::string(variable) + "=" + value);
        }
    }

    // Folders of root's, levels deep below top, with a 0600 "shadow" and a 0440
    // "sudoers" at the top, in the middle and at the bottom, as /etc holds them.
    std::vector<RootFile> MakeRootTree(const std::string& top, int levels) const
    {
        std::vector<RootFile> files;
        std::string folder = top;
        for (int level = 0; level <= levels; ++level)
        {
            std::filesystem::create_directories(folder);
            EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
            if (level == 0 || level == levels / 2 || level == levels)
            {
                for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"shadow", 0600}, {"sudoers", 0440}})
                {
                    files.push_back({folder + "/" + name, std::string("root's ") + name, mode});
                    TestSupport::WriteFile(files.back().path, files.back().bytes);
                    EXPECT_EQ(::chmod(files.back().path.c_str(), mode), 0);
                }
            }
            folder += "/level" + std::to_string(level + 1);
        }
        return files;
    }

    // The invoking user tries to write each file; true when none took it.
    static bool UserCannotWriteAny(const std::vector<RootFile>& files)
    {
        return TestSupport::RunAsUser(kInvoking, [&] {
                   bool none = true;
                   for (const RootFile& file : files)
                   {
                       const int fd = ::open(file.path.c_str(), O_WRONLY | O_TRUNC);
                       if (fd >= 0)
                       {
                           none = false;
                           (void)::write(fd, "mine", 4);
                           ::close(fd);
                       }
                       (void)::chmod(file.path.c_str(), 0666); // fails unless the file is the user's
                   }
                   return none;
               }) == 0;
    }

    static void ExpectUntouched(const std::vector<RootFile>& files)
    {
        for (const RootFile& file : files)
        {
            EXPECT_EQ(ReadAll(file.path), file.bytes) << file.path;
            EXPECT_EQ(OwnerOf(file.path), 0u) << file.path;
            EXPECT_EQ(TestSupport::ModeOf(file.path), static_cast<int>(file.mode)) << file.path;
        }
    }

    // What an earlier elevated run leaves: the install base handed to the invoking user.
    void HandOverInstallBase() const
    {
        const std::string base = m_dir / "shared/Wyndmoor";
        std::filesystem::create_directories(m_agentFolder);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
        {
            ASSERT_EQ(::lchown(entry.path().c_str(), kInvoking, kInvoking), 0);
        }
        ASSERT_EQ(::chown(base.c_str(), kInvoking, kInvoking), 0);
    }

    // The run's window as the user would see it: the display the test runs (its own Xvfb
    // unless one is given), reaching the run as sudo lets DISPLAY through, and a GTK
    // module of the user's own that GTK is to load wherever it opens that display (as
    // the display's settings can name one). False, with the reason, without a display.
    bool UseTheUsersDisplay(std::string& why)
    {
        if (!m_screen.Start(why))
        {
            return false;
        }
        const std::string module = m_dir / "home/libmine.so";
        const std::string bytes = ReadAll(HALVORNE_TEST_GTK_MODULE);
        if (TestSupport::RunAsUser(kInvoking, [&] {
                TestSupport::WriteFile(module, bytes);
                return ::chmod(module.c_str(), 0755) == 0;
            }) != 0)
        {
            why = "the user's module could not be put in place";
            return false;
        }
        m_environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
        m_environment.push_back("GTK_MODULES=" + module);
        m_environment.push_back("HALVORNE_TEST_GTK_MODULE_MARK=" + ModuleMark());
        // No session bus, no settings store for GTK.
        m_environment.push_back("NO_AT_BRIDGE=1");
        m_environment.push_back("GSETTINGS_BACKEND=memory");
        return true;
    }
    // One line for every load of the user's module: the user it was loaded as.
    std::string ModuleMark() const { return m_dir / "gtk-module-mark"; }

    // The entries of a folder, by name.
    static std::vector<std::string> Entries(const std::string& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectRootFilesUntouched() const
    {
        for (const RootFile& file : m_rootFiles)
        {
            EXPECT_EQ(ReadAll(file.path), file.bytes) << file.path;
            EXPECT_EQ(OwnerOf(file.path), 0u) << file.path;
            EXPECT_EQ(TestSupport::ModeOf(file.path), 0600) << file.path;
        }
    }

    std::vector<RootFile> m_rootFiles;
    TestSupport::VirtualDisplay m_screen;
};

// The pid of a running process whose command line holds text; 0 when there is none.
pid_t FindProcess(const std::string& text)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
    {
        return 0;
    }
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc))
    {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && ReadAll("/proc/" + std::string(entry->d_name) + "/cmdline").find(text) != std::string::npos)
        {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}


// The effective user of a running process; -1 when it cannot be read.
long EffectiveUserOf(pid_t pid)
{
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nUid:");
    long real = -1;
    long effective = -1;
    return at != std::string::npos && std::sscanf(status.c_str() + at, "\nUid: %ld %ld", &real, &effective) == 2
               ? effective
               : -1;
}

// Pipes of the user's, watched from the writing end while a run goes on: whenever the
// run (or anything) opens one to read, which waits for a writer, the watch notes whom the
// run is at that moment, writes content and closes, so the reader reads it and goes on
// instead of waiting for ever. A run that opens none leaves no note.
class PipeWatch
{
public:
    PipeWatch(pid_t run, std::vector<std::string> pipes, std::string content)
        : m_run(run), m_pipes(std::move(pipes)), m_content(std::move(content)), m_thread([this] { Watch(); })
    {
    }
    ~PipeWatch() { Stop(); }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
    // Whom the run was at each open, as "pipe (uid)".
    [[nodiscard]] std::vector<std::string> Openers()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_openers;
    }
    [[nodiscard]] std::vector<std::string> OpenersAsRoot()
    {
        std::vector<std::string> root;
        for (const std::string& opener : Openers())
        {
            if (opener.size() > 4 && opener.compare(opener.size() - 4, 4, " (0)") == 0)
            {
                root.push_back(opener);
            }
        }
        return root;
    }

private:
    void Watch()
    {
        while (!m_stop.load())
        {
            for (const std::string& pipe : m_pipes)
            {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                {
                    continue; // nobody reads it
                }
                const long user = EffectiveUserOf(m_run);
                {
                    const std::lock_guard<std::mutex> hold(m_lock);
                    m_openers.push_back(pipe + " (" + std::to_string(user) + ")");
                }
                (void)!::write(fd, m_content.data(), m_content.size());
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    pid_t m_run;
    std::vector<std::string> m_pipes;
    std::string m_content;
    std::mutex m_lock;
    std::vector<std::string> m_openers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Every open or access of a file, noted by inotify while it watches.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string& path) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    [[nodiscard]] bool Watching() const { return m_watching; }
    // Whether the file was opened or read since the watch began.
    [[nodiscard]] bool Touched() const
    {
        alignas(inotify_event) char buffer[4096];
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
    bool m_watching = false;
};

TEST_F(ElevatedSetupRunTests, AFirstInstallAndASecondRunWorkAsTheInvokingUser)
{
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);

    ASSERT_EQ(RunElevated(*peers), 0) << RunLog();
    std::string log = RunLog();
    EXPECT_NE(log.find("Agent is missing. Will download Agent."), std::string::npos) << log;
    EXPECT_NE(log.find("Continuing as the invoking user: uid=4343 gid=4343"), std::string::npos) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
    // The download, the extraction and the Agent it started were the user's work.
    EXPECT_EQ(NotOwnedBy(m_agentFolder, kInvoking), std::vector<std::string>{});
    EXPECT_EQ(OwnerOf(m_dir / "agent.pid"), kInvoking) << "the Agent ran as another user";
    EXPECT_EQ(OwnerOf(m_dir / "client.txt"), kInvoking) << "the client ran as another user";
    EXPECT_EQ(OwnerOf(m_dir / "config/net.wyndmoor.plist"), kInvoking);
    // What root made in the base (its folders, its log, the instance lock) is the user's
    // by the end of the run: marked as made for the user, and handed over.
    if (TestSupport::TrustedMarksWork(m_dir / "shared"))
    {
        EXPECT_EQ(NotOwnedBy(m_dir / "shared/Wyndmoor", kInvoking), std::vector<std::string>{});
    }

    // The second elevated run finds the Agent it started running as the same user.
    ASSERT_EQ(RunElevated(*peers), 0) << RunLog();
    log = RunLog();
    EXPECT_EQ(log.find("Agent is running as another user"), std::string::npos) << log;
    EXPECT_EQ(log.find("Another user answers at the Agent's address"), std::string::npos) << log;
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AnAgentProgramTheUserReplacedNeverRunsAsRoot)
{
    // After an earlier run the Agent's bundle is the user's; the user puts a script of
    // its own in the place of the Agent's program. The next elevated run starts it: as
    // the user, never as root.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string program = m_agentFolder + "/Agent.app/Contents/MacOS/Agent";
    const std::string original = ReadAll(program);
    const std::string ranAs = m_dir / "replaced-agent-ran-as";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         // The user's own script, then the Agent as before.
                                         const std::string script =
                                             "#!/bin/sh\nid -u > '" + ranAs + "'\n" + original.substr(original.find('\n') + 1);
                                         const std::string temporary = program + ".mine";
                                         TestSupport::WriteFile(temporary, script);
                                         return ::chmod(temporary.c_str(), 0755) == 0 &&
                                                ::rename(temporary.c_str(), program.c_str()) == 0;
                                     }),
              0);

    EXPECT_EQ(RunElevated(*peers), 0) << RunLog();
    ASSERT_TRUE(std::filesystem::exists(ranAs)) << RunLog();
    EXPECT_EQ(ReadAll(ranAs), std::to_string(kInvoking) + "\n") << "the user's script ran as another user";
}

TEST_F(ElevatedSetupRunTests, LinksTheUserPlantedForTheDownloadLeaveRootsFilesAlone)
{
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string package = m_agentFolder + "/SetupOSX.vnq";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         return ::symlink(m_rootFiles[0].path.c_str(), package.c_str()) == 0 &&
                                                ::symlink(m_rootFiles[1].path.c_str(), (package + ".lock").c_str()) == 0;
                                     }),
              0);

    EXPECT_GE(RunElevated(*peers), 0) << "the run did not end\n" << RunLog();
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, ARaceToPlantLinksDuringAFirstInstallIsNotWon)
{
    // No Agent yet: the user races the run, putting links to root's files at the
    // package's names whenever they are free, for as long as the run goes on.
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string package = m_agentFolder + "/SetupOSX.vnq";
    TestSupport::StartedUser racer(kInvoking, [&] {
        for (;;)
        {
            (void)::symlink(m_rootFiles[0].path.c_str(), package.c_str());
            (void)::symlink(m_rootFiles[1].path.c_str(), (package + ".lock").c_str());
            ::usleep(200);
        }
        return true;
    });
    const int status = RunElevated(*peers);
    racer.Stop();
    EXPECT_GE(status, 0) << "the run did not end\n" << RunLog();
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AStrangerAtTheAgentsPortGetsNoRequest)
{
    // Another local user listens at the port the Agent's port file names before the Agent
    // runs: the run does not speak to it, starts the Agent, and goes on with it.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    TestSupport::RecordingServer stranger(kStranger);
    ASSERT_GT(stranger.Port(), 0);
    TestSupport::WriteFile(m_agentFolder + "/Agent.dat", std::to_string(stranger.Port()) + "\n");
    ASSERT_EQ(::chown((m_agentFolder + "/Agent.dat").c_str(), kInvoking, kInvoking), 0);

    const int status = RunElevated(*peers);
    const std::string log = RunLog();
    EXPECT_EQ(stranger.ReceivedBeforeSentinel(), std::vector<long>{}) << "the stranger was spoken to";
    EXPECT_NE(log.find("Another user answers at the Agent's address. Treating it as no Agent running; nothing is "
                       "sent to it. address=127.0.0.1:" +
                       std::to_string(stranger.Port()) + " owner=4242"),
              std::string::npos)
        << log;
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
}
TEST_F(ElevatedSetupRunTests, ARootFolderGivenAsTheInstallBaseStaysRoots)
{
    // The install base named on the command line (as a relaunch carries it) is a folder
    // of root's, a stand-in for /etc. Through pkexec's relaunch and through plain sudo
    // alike, root repairs nothing there and hands nothing over: the run gives its rights
    // up before it touches the folder, and the user can change none of root's files.
    const std::string etc = m_dir / "etc";
    const std::vector<RootFile> files = MakeRootTree(etc, 11);
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const struct
    {
        const char* what;
        const char* variable;
        bool elevatedOption;
    } cases[] = {
        {"pkexec's relaunch", "PKEXEC_UID", true},
        {"plain sudo", "SUDO_UID", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NameInvokingUserBy(c.variable);
        std::vector<std::string> arguments = {"--mode=setup", "--locale=enUS",
                                              "--patchurl=" + peers->patch.Client().Url(""), "--wynddir=" + etc};
        if (c.elevatedOption)
        {
            arguments.insert(arguments.begin(), "--elevated");
        }
        (void)RunProgram(arguments);
        EXPECT_NE(ProgramOutput().find("An elevated run works as administrator only in its own install base"),
                  std::string::npos)
            << ProgramOutput();
        EXPECT_TRUE(UserCannotWriteAny(files)) << "the user rewrote root's files";
        ExpectUntouched(files);
        EXPECT_EQ(OwnerOf(etc), 0u);
    }
}

TEST_F(ElevatedSetupRunTests, ABaseOtherUsersMayWriteIsNoPlaceForRoot)
{
    // The install base is root's, but group or others may write it (sticky or not): any
    // user can plant entries where root would work. The run gives root up before it
    // makes or repairs anything there, and says why; the base is not handed over.
    const std::string base = m_dir / "shared/Wyndmoor";
    std::filesystem::create_directories(base);
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    for (const mode_t mode : {0777, 01777, 0775})
    {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chown(base.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(base.c_str(), mode), 0);
        (void)RunElevated(*peers);
        EXPECT_NE(ProgramOutput().find("An elevated run works as administrator only in its own install base " + base +
                                       ", and the install base may be changed by other users"),
                  std::string::npos)
            << ProgramOutput();
        EXPECT_EQ(OwnerOf(base), 0u);
        EXPECT_EQ(TestSupport::ModeOf(base), static_cast<int>(mode));
    }
}

TEST_F(ElevatedSetupRunTests, AnAppsLinkBesideTheUsersBundleLeadsRootNowhere)
{
    // The bundle sits in a folder of the user's, and the user makes its "Apps" a link to
    // a folder of root's (here a plain link stands in for a bind of root's folder in the
    // user's own mount namespace, reached through /proc/<pid>/root). The install base
    // found beside the program is then root's folder: root must not work there.
    const std::string rootApps = m_dir / "root-apps";
    const std::vector<RootFile> files = MakeRootTree(rootApps + "/Wyndmoor", 4);
    const std::string place = m_dir / "user-place";
    std::filesystem::create_directories(place);
    ASSERT_EQ(::chown(place.c_str(), kInvoking, kInvoking), 0);
    const std::string moved = place + "/" + std::filesystem::path(m_bundle).filename().string();
    std::filesystem::rename(m_bundle, moved);
    m_bundle = moved;
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] { return ::symlink(rootApps.c_str(), (place + "/Apps").c_str()) == 0; }),
              0);
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);

    (void)RunElevated(*peers);
    EXPECT_NE(ProgramOutput().find("An elevated run works as administrator only in its own install base"),
              std::string::npos)
        << ProgramOutput();
    EXPECT_TRUE(UserCannotWriteAny(files)) << "the user rewrote root's files";
    ExpectUntouched(files);
}

TEST_F(ElevatedSetupRunTests, AFolderSwappedForALinkDuringTheRepairLeadsItNowhere)
{
    // The default layout, the base the user's from an earlier run. While root repairs
    // it, the user watches one of its folders and, as the repair opens it the second
    // time (to list it), renames it away and puts a link to a folder of root's in its
    // place, whose entries bear the same names. The repair must stay in the user's tree.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    const std::string raced = m_dir / "shared/Wyndmoor/raced";
    const std::string rootPlace = m_dir / "root-place";
    std::vector<RootFile> files;
    std::filesystem::create_directories(raced + "/inner");
    std::filesystem::create_directories(rootPlace + "/inner");
    for (int i = 0; i < 200; ++i)
    {
        const std::string name = "entry" + std::to_string(i);
        TestSupport::WriteFile(raced + "/" + name, "user's");
        files.push_back({rootPlace + "/" + name, "root's " + name, 0400});
        TestSupport::WriteFile(files.back().path, files.back().bytes);
        ASSERT_EQ(::chmod(files.back().path.c_str(), 0400), 0);
    }
    TestSupport::WriteFile(raced + "/inner/secret", "user's");
    files.push_back({rootPlace + "/inner/secret", "root's secret", 0600});
    TestSupport::WriteFile(files.back().path, files.back().bytes);
    ASSERT_EQ(::chmod(files.back().path.c_str(), 0600), 0);
    HandOverInstallBase();

    const std::string ready = m_dir / "racer-ready";
    TestSupport::StartedUser racer(kInvoking, [&] {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, raced.c_str(), IN_OPEN) < 0)
        {
            return false;
        }
        TestSupport::WriteFile(ready, "ready");
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;)
        {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
            {
                return false;
            }
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_OPEN) && (event->mask & IN_ISDIR) && event->len == 0 && ++opens == 2)
                {
                    return ::rename(raced.c_str(), (raced + "-away").c_str()) == 0 &&
                           ::symlink(rootPlace.c_str(), raced.c_str()) == 0;
                }
            }
        }
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(10)));
    (void)RunElevated(*peers);
    racer.Stop();
    EXPECT_TRUE(TestSupport::IsLink(raced)) << "the folder was never swapped: the race did not run";
    EXPECT_TRUE(UserCannotWriteAny(files)) << "the user rewrote root's files";
    ExpectUntouched(files);
    EXPECT_EQ(OwnerOf(rootPlace), 0u);
    EXPECT_EQ(OwnerOf(rootPlace + "/inner"), 0u);
}

TEST_F(ElevatedSetupRunTests, RootsEntriesTheUserMovedIntoTheBaseStayRoots)
{
    // After a first run the base is the user's. The user renames into it a folder of its
    // own that holds a folder of root's (0700) with a file of root's (0600), as `sudo
    // mkdir` in the user's folder leaves them. The relaunch's --elevated forces the
    // repair; without it the user sets the moved folder to 0500, so that the tree counts
    // as unusable and is repaired. Either way root's entries stay root's.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    const struct
    {
        const char* name;
        bool forced;
        mode_t moved;
    } cases[] = {
        {"--elevated", true, 0755},
        {"unforced, the moved folder 0500", false, 0500},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string moved = m_dir / "shared/Wyndmoor/moved";
        std::filesystem::remove_all(moved);
        std::filesystem::create_directories(moved + "/roots");
        ASSERT_EQ(::chmod((moved + "/roots").c_str(), 0700), 0);
        const std::vector<RootFile> files = {{moved + "/roots/secret", "root's secret", 0600},
                                             {moved + "/shadow", "root's shadow", 0600}};
        for (const RootFile& file : files)
        {
            TestSupport::WriteFile(file.path, file.bytes);
            ASSERT_EQ(::chmod(file.path.c_str(), file.mode), 0);
        }
        HandOverInstallBase();
        for (const std::string& path : {moved + "/roots", files[0].path, files[1].path})
        {
            ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
        }
        ASSERT_EQ(::chmod(moved.c_str(), c.moved), 0);

        if (c.forced)
        {
            (void)RunElevated(*peers);
        }
        else
        {
            (void)RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + peers->patch.Client().Url("")});
        }
        const std::string log = RunLog();
        EXPECT_NE(log.find("Leaving a root-owned entry no elevated run made for the user as it is: path=" + moved +
                           "/roots"),
                  std::string::npos)
            << log;
        EXPECT_EQ(OwnerOf(moved + "/roots"), 0u);
        EXPECT_EQ(TestSupport::ModeOf(moved + "/roots"), 0700);
        ExpectUntouched(files);
        EXPECT_EQ(TestSupport::RunAsUser(kInvoking,
                                         [&] {
                                             for (const RootFile& file : files)
                                             {
                                                 const int fd = ::open(file.path.c_str(), O_RDONLY);
                                                 if (fd >= 0)
                                                 {
                                                     ::close(fd);
                                                     return false;
                                                 }
                                             }
                                             return true;
                                         }),
                  0)
            << "the user read root's files";
        EXPECT_TRUE(UserCannotWriteAny(files));
        EXPECT_EQ(OwnerOf(moved), kInvoking);
    }
}

TEST_F(ElevatedSetupRunTests, ASetupFolderGivenInRootsFolderIsNotMadeForTheUser)
{
    // The Setup folder named on the command line is a missing folder inside a folder of
    // root's that everyone may read, a stand-in for /etc/systemd/system: root must not
    // make it for the user, who would write a service drop-in there.
    const std::string system = m_dir / "systemd-system";
    std::filesystem::create_directories(system);
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    const std::string dropIns = system + "/halvorne.service.d";
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);

    (void)RunElevated(*peers, {"--setupdir=" + dropIns});
    const int wrote = TestSupport::RunAsUser(kInvoking, [&] {
        const int fd = ::open((dropIns + "/override.conf").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
        {
            return false;
        }
        ::close(fd);
        return true;
    });
    EXPECT_NE(wrote, 0) << "the user wrote a drop-in into root's folder";
    EXPECT_FALSE(std::filesystem::exists(dropIns + "/override.conf"));
    if (std::filesystem::exists(dropIns))
    {
        EXPECT_EQ(OwnerOf(dropIns), 0u);
    }
}

TEST_F(ElevatedSetupRunTests, ARunThatCannotTellItsUserStopsBeforeItDoesAnything)
{
    // A variable that should name the invoking user and names none (root, not a number,
    // the kernel's "no user"), or none at all in the elevated relaunch: the run ends at
    // once with a clear error and makes nothing as root.
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const struct
    {
        const char* variable;
        const char* value;
    } cases[] = {
        {"PKEXEC_UID", "0"}, {"PKEXEC_UID", "abc"}, {"PKEXEC_UID", "4294967295"},
        {"PKEXEC_UID", ""},  {"SUDO_UID", "0"},     {nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variable ? std::string(c.variable) + "=" + c.value : std::string("no variable"));
        NameInvokingUserBy(c.variable, c.value ? c.value : "");
        EXPECT_EQ(RunElevated(*peers), 1);
        EXPECT_NE(ProgramOutput().find("An elevated run cannot tell which user it works for"), std::string::npos)
            << ProgramOutput();
        EXPECT_FALSE(std::filesystem::exists(m_dir / "shared/Wyndmoor")) << "made as root";
        EXPECT_FALSE(std::filesystem::exists(m_dir / "agent.pid")) << "the Agent was started";
    }
}

TEST_F(ElevatedSetupRunTests, TheUsersDisplayIsOpenedOnlyOnceTheRunIsThatUser)
{
    std::string why;
    if (!UseTheUsersDisplay(why))
    {
        GTEST_SKIP() << why;
    }
    // The patch service holds its reply: the run waits there, past the drop, its window up.
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(patch.Running());
    ASSERT_TRUE(patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = 60000}));
    const pid_t run =
        StartProgram({"--elevated", "--mode=setup", "--locale=enUS", "--patchurl=" + patch.Client().Url("")},
                     m_dir / "output.txt");
    ASSERT_GT(run, 0);
    const bool opened = TestSupport::WaitFor([&] { return !ReadAll(ModuleMark()).empty(); }, std::chrono::seconds(60));
    // The window comes up (the bootstrap screen), and a second load would show by then.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const bool shown =
        opened && TestSupport::WaitFor([&] { return TestSupport::ShownWindows(display) > 0; }, std::chrono::seconds(30));
    XCloseDisplay(display);
    ::kill(run, SIGTERM);
    const int status = WaitProgram(run, std::chrono::seconds(30));
    const std::string log = RunLog();
    ASSERT_TRUE(opened) << "the display was never opened\n" << log;
    EXPECT_TRUE(shown) << "no window came up";
    EXPECT_EQ(ReadAll(ModuleMark()), std::to_string(kInvoking) + "\n") << "the user's module was loaded as another user";
    EXPECT_NE(log.find("Continuing as the invoking user: uid=4343"), std::string::npos) << log;
    EXPECT_GE(status, 0) << "the run did not end on its quit";
}

TEST_F(ElevatedSetupRunTests, AnErrorBeforeTheDropIsOnlyText)
{
    std::string why;
    if (!UseTheUsersDisplay(why))
    {
        GTEST_SKIP() << why;
    }
    // The error the start-up raises comes before the environment check, so before the
    // drop: no window shows it (nobody would close it), the run says it and ends.
    const pid_t run =
        StartProgram({"--elevated", "--mode=setup", "--locale=enUS", "--error=12"}, m_dir / "output.txt");
    ASSERT_GT(run, 0);
    EXPECT_EQ(WaitProgram(run, std::chrono::seconds(30)), 1) << ProgramOutput();
    EXPECT_NE(ProgramOutput().find("Setup ended with error HVNWDMBTS0000000C: "), std::string::npos)
        << ProgramOutput();
    EXPECT_FALSE(std::filesystem::exists(ModuleMark())) << "the display was opened: " << ReadAll(ModuleMark());
}

TEST_F(ElevatedSetupRunTests, ARunThatStaysRootShowsNothingOfTheUsersDesktop)
{
    // An invoking user that is no number: no drop comes (or the run refuses at once), and
    // whatever the run does as root, neither the user's display nor pictures are part of it.
    std::string why;
    if (!UseTheUsersDisplay(why))
    {
        GTEST_SKIP() << why;
    }
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const std::string shots = m_dir / "home/shots";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking, [&] { return ::mkdir(shots.c_str(), 0755) == 0; }), 0);
    m_environment.erase(std::find(m_environment.begin(), m_environment.end(), "PKEXEC_UID=" + std::to_string(kInvoking)));
    m_environment.push_back("PKEXEC_UID=abc");
    m_environment.push_back("HALVORNE_SCREENSHOT_DIR=" + shots);

    const pid_t run = StartProgram(
        {"--elevated", "--mode=setup", "--locale=enUS", "--patchurl=" + peers->patch.Client().Url("")},
        m_dir / "output.txt");
    ASSERT_GT(run, 0);
    const int status = WaitProgram(run, std::chrono::seconds(60));
    EXPECT_EQ(status, 1) << ProgramOutput();
    EXPECT_FALSE(std::filesystem::exists(ModuleMark())) << "the display was opened: " << ReadAll(ModuleMark());
    EXPECT_EQ(Entries(shots), std::vector<std::string>{});
    EXPECT_EQ(RunLog().find("Wyndmoor launched successfully."), std::string::npos) << RunLog();
}

TEST_F(ElevatedSetupRunTests, NoPictureIsWrittenAsRootWhereverTheUserPointsThem)
{
    // Runs that end before the drop, with every picture they show taken as root: the
    // user names a link to root's folder, root's folder itself, or a folder of the user's
    // own where links wait at the temporary names the pictures were written through.
    const std::string rootOnly = m_dir / "root-only";
    const std::vector<std::string> rootEntries = Entries(rootOnly);
    const std::string linked = m_dir / "home/shots";
    const std::string own = m_dir / "home/own-shots";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         return ::symlink(rootOnly.c_str(), linked.c_str()) == 0 &&
                                                ::mkdir(own.c_str(), 0755) == 0;
                                     }),
              0);
    TestSupport::StartedUser racer(kInvoking, [&] {
        for (;;)
        {
            if (const pid_t pid = FindProcess(SetupRunTesting::kBundleName))
            {
                for (const char* name : {"01-error", "02-error", "02-error-end", "03-error-end"})
                {
                    const std::string link = own + "/" + name + ".png.tmp." + std::to_string(pid);
                    (void)::symlink(m_rootFiles[0].path.c_str(), link.c_str());
                }
            }
            ::usleep(1000);
        }
        return true;
    });
    for (const std::string& folder : {linked, rootOnly, own})
    {
        SCOPED_TRACE(folder);
        m_environment.push_back("HALVORNE_SCREENSHOT_DIR=" + folder);
        EXPECT_EQ(RunProgram({"--elevated", "--mode=setup", "--locale=enUS", "--error=12"}), 1) << RunLog();
        m_environment.pop_back();
        EXPECT_NE(RunLog().find("Error shown: HVNWDMBTS0000000C"), std::string::npos) << RunLog();
        EXPECT_EQ(Entries(rootOnly), rootEntries);
        ExpectRootFilesUntouched();
    }
    racer.Stop();
    for (const std::string& name : Entries(own))
    {
        EXPECT_NE(name.find(".tmp."), std::string::npos) << "a picture was written as root: " << name;
    }
}

TEST_F(ElevatedSetupRunTests, PicturesComeOnceTheRunIsTheUserAndAreTheUsers)
{
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const std::string shots = m_dir / "home/shots";
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking, [&] { return ::mkdir(shots.c_str(), 0755) == 0; }), 0);
    m_environment.push_back("HALVORNE_SCREENSHOT_DIR=" + shots);

    ASSERT_EQ(RunElevated(*peers), 0) << RunLog();
    const std::vector<std::string> pictures = Entries(shots);
    EXPECT_FALSE(pictures.empty());
    for (const std::string& name : pictures)
    {
        EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
        EXPECT_EQ(OwnerOf(shots + "/" + name), kInvoking) << name;
    }
    // The last screen of the run is among them.
    EXPECT_NE(std::find_if(pictures.begin(), pictures.end(),
                           [](const std::string& name) { return name.find("-end.png") != std::string::npos; }),
              pictures.end());
}
TEST_F(ElevatedSetupRunTests, TheUsersPreferenceFilesAreNeverOpenedAsRoot)
{
    // A pipe at a preference file the run reads (the analytics' switch in the config
    // folder or under HOME, the error reporter's user id) would leave root waiting in its
    // open for good; a link there would have root open whatever it leads to, a file of
    // root's here. The run opens none of them as root, and as the user it takes no pipe
    // either: the run goes through.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const struct
    {
        const char* name;   // under the run folder
        bool underHome;     // XDG_CONFIG_HOME left unset: the config folder is HOME's .config
        bool link;          // a link to root's file, not a pipe
    } cases[] = {
        {"config/net.wyndmoor.plist", false, false},
        {"home/.config/net.wyndmoor.plist", true, false},
        {"config/com.halvorne.halvorneerror.plist", false, false},
        {"config/net.wyndmoor.plist", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.link ? " (a link)" : " (a pipe)"));
        const std::string path = m_dir / c.name;
        // The runs before have written their preferences there.
        std::filesystem::remove(path);
        ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                         [&] {
                                             std::error_code error;
                                             std::filesystem::create_directories(
                                                 std::filesystem::path(path).parent_path(), error);
                                             return c.link ? ::symlink(m_rootFiles[0].path.c_str(), path.c_str()) == 0
                                                           : ::mkfifo(path.c_str(), 0644) == 0;
                                         }),
                  0);
        if (c.underHome)
        {
            m_environment.push_back("XDG_CONFIG_HOME=");
        }
        const OpenWatch secret(m_rootFiles[0].path);
        ASSERT_TRUE(secret.Watching());
        const pid_t run = StartProgram({"--elevated", "--mode=setup", "--locale=enUS",
                                        "--patchurl=" + peers->patch.Client().Url("")},
                                       m_dir / "output.txt");
        ASSERT_GT(run, 0);
        PipeWatch watch(run, c.link ? std::vector<std::string>{} : std::vector<std::string>{path},
                        "<plist><dict/></plist>");
        const int status = WaitProgram(run, std::chrono::seconds(60));
        watch.Stop();
        EXPECT_EQ(status, 0) << ProgramOutput();
        EXPECT_EQ(watch.OpenersAsRoot(), std::vector<std::string>{}) << "root opened the user's pipe";
        EXPECT_FALSE(secret.Touched()) << "root's file was opened through the user's link";
        if (c.underHome)
        {
            m_environment.pop_back();
        }
    }
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, TheUsersFontSettingsReachTheRunOnlyOnceItIsTheUser)
{
    // The user's font configuration (~/.fonts.conf and the config folder's
    // fontconfig/fonts.conf, both pipes here) names a folder of root's as a font folder,
    // a cache folder inside a root-only folder and one of the user's own. Read as root,
    // the pipes would hold root for good, root would make a folder inside its root-only
    // folder and write the cache of its font folder, the names of the files inside
    // included, where the user reads it. The run draws (its pictures) only as the user,
    // and only then are fonts loaded.
    const std::unique_ptr<Peers> peers = StartPeers(false);
    ASSERT_TRUE(peers);
    HandOverInstallBase();
    const std::string fonts = m_dir / "root-only/fonts";
    ASSERT_EQ(::mkdir(fonts.c_str(), 0700), 0);
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/root-secret-name.ttf");
    const std::vector<std::string> rootEntries = Entries(m_dir / "root-only");
    const std::string cache = m_dir / "cache";
    const std::string shots = m_dir / "home/shots";
    const std::vector<std::string> pipes = {m_dir / "home/.fonts.conf", m_dir / "config/fontconfig/fonts.conf"};
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         bool made = ::mkdir(cache.c_str(), 0755) == 0 &&
                                                     ::mkdir(shots.c_str(), 0755) == 0 &&
                                                     ::mkdir((m_dir / "config/fontconfig").c_str(), 0755) == 0;
                                         for (const std::string& pipe : pipes)
                                         {
                                             made = made && ::mkfifo(pipe.c_str(), 0644) == 0;
                                         }
                                         return made;
                                     }),
              0);
    m_environment.push_back("XDG_CACHE_HOME=" + cache);
    m_environment.push_back("HALVORNE_SCREENSHOT_DIR=" + shots);
    const std::string settings = "<?xml version=\"1.0\"?><fontconfig><dir>" + fonts + "</dir><cachedir>" +
                                 (m_dir / "root-only/made/cache") + "</cachedir><cachedir>" + cache +
                                 "/mine</cachedir></fontconfig>";
    const pid_t run = StartProgram({"--elevated", "--mode=setup", "--locale=enUS",
                                    "--patchurl=" + peers->patch.Client().Url("")},
                                   m_dir / "output.txt");
    ASSERT_GT(run, 0);
    PipeWatch watch(run, pipes, settings);
    const int status = WaitProgram(run, std::chrono::seconds(60));
    watch.Stop();
    EXPECT_EQ(status, 0) << ProgramOutput();
    EXPECT_EQ(watch.OpenersAsRoot(), std::vector<std::string>{}) << "root read the user's font settings";
    EXPECT_EQ(Entries(m_dir / "root-only"), rootEntries) << "root made a folder in its root-only folder";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache))
    {
        EXPECT_NE(OwnerOf(entry.path().string()), 0u) << entry.path() << " was written as root";
        EXPECT_EQ(ReadAll(entry.path().string()).find("root-secret-name"), std::string::npos)
            << entry.path() << " names a file of root's folder";
    }
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AHardLinkAtTheInstanceLocksNameGivesTheRunNoFileOfRoots)
{
    // Where fs.protected_hardlinks is off, the user links a file of root's (0600) in at
    // the instance lock's name in its install base (the test makes the link for it). The
    // run keeps the lock's descriptor past its drop of rights, where code of the user's
    // could read through it: it must hold no descriptor of root's file once it is the
    // user. The patch service holds its reply, so each run waits past its drop.
    TestSupport::PrivateHttpPeer patch;
    ASSERT_TRUE(patch.Running());
    ASSERT_TRUE(patch.Client().Script("/patch", TestSupport::PeerReply{.delayMs = 60000}));
    const std::vector<std::string> arguments = {"--elevated", "--mode=setup", "--locale=enUS",
                                                "--patchurl=" + patch.Client().Url("")};
    const std::string dropped = "Continuing as the invoking user: uid=4343";
    const auto countDrops = [&] {
        std::size_t count = 0;
        const std::string log = RunLog();
        for (std::size_t at = log.find(dropped); at != std::string::npos; at = log.find(dropped, at + 1))
        {
            ++count;
        }
        return count;
    };
    // A first run makes the base and its lock.
    pid_t run = StartProgram(arguments, m_dir / "output.txt");
    ASSERT_GT(run, 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return countDrops() == 1; }, std::chrono::seconds(60))) << RunLog();
    ::kill(run, SIGTERM);
    EXPECT_GE(WaitProgram(run, std::chrono::seconds(30)), 0);
    std::string lock;
    for (const std::string& name : Entries(m_dir / "shared/Wyndmoor"))
    {
        if (name.rfind(".setup-instance-", 0) == 0)
        {
            lock = m_dir / ("shared/Wyndmoor/" + name);
        }
    }
    ASSERT_FALSE(lock.empty()) << "no instance lock in the base";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::link(m_rootFiles[0].path.c_str(), lock.c_str()), 0);
    struct stat secret{};
    ASSERT_EQ(::stat(m_rootFiles[0].path.c_str(), &secret), 0);

    run = StartProgram(arguments, m_dir / "output.txt");
    ASSERT_GT(run, 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return countDrops() == 2; }, std::chrono::seconds(60))) << RunLog();
    std::vector<std::string> rootsFile;
    const std::string descriptors = "/proc/" + std::to_string(run) + "/fd";
    for (const std::string& name : Entries(descriptors))
    {
        struct stat held{};
        if (::stat((descriptors + "/" + name).c_str(), &held) == 0 && held.st_dev == secret.st_dev &&
            held.st_ino == secret.st_ino)
        {
            rootsFile.push_back(name);
        }
    }
    ::kill(run, SIGTERM);
    EXPECT_GE(WaitProgram(run, std::chrono::seconds(30)), 0);
    EXPECT_EQ(rootsFile, std::vector<std::string>{}) << "the run holds root's file as the user";
    ExpectRootFilesUntouched();
}

TEST_F(ElevatedSetupRunTests, AnUnmarkedSharedDataFolderIsNoPlaceForRoot)
{
    // HALVORNE_SHARED_DATA_DIR names a folder of root's, root's all the way down, that an
    // administrator never marked for the platform: one that holds a "Wyndmoor" of
    // something else (a 0600 file and a set-user-id helper in it), with marks that do not
    // count, or a root-only folder. The run gives root up before it makes or repairs
    // anything there: nothing of root's is handed to the user, nothing is made.
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const struct
    {
        const char* what;
        std::function<bool(const std::string& mark)> make; // the mark, or nothing
        const char* reason;
    } cases[] = {
        {"no mark", [](const std::string&) { return true; }, "bears no administrator's mark .wyndmoor-shared-data"},
        {"a mark that is a link",
         [&](const std::string& mark) { return ::symlink(m_rootFiles[0].path.c_str(), mark.c_str()) == 0; },
         "is no regular file of root's"},
        {"a mark of the user's",
         [](const std::string& mark) {
             TestSupport::WriteFile(mark, "");
             return ::chown(mark.c_str(), kInvoking, kInvoking) == 0;
         },
         "is no regular file of root's"},
        {"a mark others may write",
         [](const std::string& mark) {
             TestSupport::WriteFile(mark, "");
             return ::chmod(mark.c_str(), 0666) == 0;
         },
         "is no regular file of root's"},
        {"a mark that is a folder", [](const std::string& mark) { return ::mkdir(mark.c_str(), 0755) == 0; },
         "is no regular file of root's"},
    };
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string shared = m_dir / ("root-shared-" + std::to_string(round++));
        const std::string base = shared + "/Wyndmoor";
        std::filesystem::create_directories(base);
        ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        std::vector<RootFile> files = {{base + "/shadow", "root's shadow", 0600},
                                       {base + "/helper", "#!/bin/sh\nexit 0\n", 04755}};
        for (const RootFile& file : files)
        {
            TestSupport::WriteFile(file.path, file.bytes);
            ASSERT_EQ(::chmod(file.path.c_str(), file.mode), 0);
        }
        ASSERT_TRUE(c.make(shared + "/" + Bootstrapper::kSharedDataMark));
        m_environment.push_back("HALVORNE_SHARED_DATA_DIR=" + shared);
        (void)RunElevated(*peers);
        m_environment.pop_back();
        EXPECT_NE(ProgramOutput().find("An elevated run works as administrator only in its own install base " + base +
                                       ", and "),
                  std::string::npos)
            << ProgramOutput();
        EXPECT_NE(ProgramOutput().find(c.reason), std::string::npos) << ProgramOutput();
        ExpectUntouched(files);
        EXPECT_EQ(OwnerOf(base), 0u);
        EXPECT_EQ(TestSupport::ModeOf(base), 0755);
        EXPECT_TRUE(UserCannotWriteAny(files)) << "the user rewrote root's files";
    }
    // A root-only folder gets no "Wyndmoor" made for the user.
    const std::string closed = m_dir / "root-only-shared";
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    m_environment.push_back("HALVORNE_SHARED_DATA_DIR=" + closed);
    (void)RunElevated(*peers);
    m_environment.pop_back();
    EXPECT_NE(ProgramOutput().find("bears no administrator's mark"), std::string::npos) << ProgramOutput();
    EXPECT_EQ(Entries(closed), std::vector<std::string>{});
}

TEST_F(ElevatedSetupRunTests, ATracedRunTouchesNothingOfTheUsersBeforeItGivesRootUp)
{
    // The whole run under strace, with the user's session in its environment (folders,
    // configuration files of the libraries it loads, modules, pictures): before its drop
    // of rights (the first setresuid to the user) no path inside the user's folders is
    // opened, looked at or made, by the run or by any library in it; after the drop they
    // are the run's again.
    const char* strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0)
    {
        GTEST_SKIP() << "strace is not installed (" << strace << "): the elevated run is not traced";
    }
    const std::unique_ptr<Peers> peers = StartPeers(true);
    ASSERT_TRUE(peers);
    const std::vector<std::string> folders = {m_dir / "home", m_dir / "config", m_dir / "data", m_dir / "cache",
                                              m_dir / "tmp"};
    ASSERT_EQ(TestSupport::RunAsUser(kInvoking,
                                     [&] {
                                         TestSupport::WriteFile(m_dir / "home/fonts.conf", "<fontconfig/>");
                                         TestSupport::WriteFile(m_dir / "home/openssl.cnf", "# the user's\n");
                                         TestSupport::WriteFile(m_dir / "home/gnutls.conf", "# the user's\n");
                                         return ::mkdir((m_dir / "cache").c_str(), 0755) == 0 &&
                                                ::mkdir((m_dir / "home/shots").c_str(), 0755) == 0;
                                     }),
              0);
    for (const std::string& variable :
         {"XDG_CACHE_HOME=" + (m_dir / "cache"), "FONTCONFIG_FILE=" + (m_dir / "home/fonts.conf"),
          "OPENSSL_CONF=" + (m_dir / "home/openssl.cnf"),
          "GNUTLS_SYSTEM_PRIORITY_FILE=" + (m_dir / "home/gnutls.conf"),
          "GTK_MODULES=" + (m_dir / "home/libmine.so"), "GIO_EXTRA_MODULES=" + (m_dir / "home/gio"),
          "HALVORNE_SCREENSHOT_DIR=" + (m_dir / "home/shots")})
    {
        m_environment.push_back(variable);
    }
    // The leak check cannot run under a tracer.
    m_environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string trace = m_dir / "trace.txt";
    m_launcher = {strace, "-f", "-qq", "-y", "-s", "4096", "-e", "trace=%file,%creds", "-o", trace};
    EXPECT_EQ(RunElevated(*peers), 0) << ProgramOutput() << RunLog();
    m_launcher.clear();

    std::vector<std::string> lines;
    {
        std::istringstream text(ReadAll(trace));
        for (std::string line; std::getline(text, line);)
        {
            lines.push_back(line);
        }
    }
    const auto drop = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("setresuid(" + std::to_string(kInvoking) + ", ") != std::string::npos;
    });
    ASSERT_NE(drop, lines.end()) << "the run never gave root up";
    const auto usersPath = [&](const std::string& line) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            for (const char end : {'/', '"', '>'})
            {
                if (line.find(folder + end) != std::string::npos)
                {
                    return true;
                }
            }
            return false;
        });
    };
    std::vector<std::string> asRoot;
    std::copy_if(lines.begin(), drop, std::back_inserter(asRoot), usersPath);
    EXPECT_EQ(asRoot, std::vector<std::string>{}) << "touched as root";
    // The trace does see the user's folders, once the run is the user.
    EXPECT_TRUE(std::any_of(drop, lines.end(), [&](const std::string& line) {
        return usersPath(line) && line.find("net.wyndmoor.plist") != std::string::npos;
    })) << "the run never read the user's preferences";
}
} // namespace
