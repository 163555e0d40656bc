// Usage schedules from timeslots, the weighted server choice at a time of day, retry
// counts, deactivation and the file listings.
#include "streaming/manifest/FileManifest.h"

#include "tests/streaming/StreamingTesting.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using Manifests::UsagePoint;

namespace
{
// Turns a clock time into the unit the schedules use, counted from midnight: 9:00 is 540 minutes
// times the constant. The cast comes before the multiplication so that the product is formed in 64
// bits.
constexpr u64 At(int hours, int minutes)
{
    return static_cast<u64>(hours * 60 + minutes) * Manifests::kNanosecondsPerMinute;
}

// The time source is handed over as a plain function that carries no state, so the time has to
// live here. It keeps its value from one test to the next; a test whose result depends on the time
// must set it first.
std::atomic<u64> g_now{0};
u64 FixedNow()
{
    return g_now.load();
}

// Draws the values given, in turn.
class ScriptedRandom : public ManifestRandomNumberGenerator
{
public:
    explicit ScriptedRandom(std::vector<i64> draws) : m_draws(std::move(draws)) {}
    // The remainder keeps a scripted draw below n, so n must not be 0. Draws repeat from the start
    // when they run out, and an empty script gives 0 each time.
    i64 Next(i64 n) override
    {
        // Noted before the draw, so a test can check the total usage the manifest computed.
        m_bounds.push_back(n);
        const i64 draw = m_draws.empty() ? 0 : m_draws[m_next++ % m_draws.size()];
        return draw % n;
    }
    // Points into the generator, so it is good only until the manifest that owns the generator is
    // given another one.
    std::vector<i64>* Bounds() { return &m_bounds; }

private:
    std::vector<i64> m_draws;
    size_t m_next = 0;
    std::vector<i64> m_bounds;
};

struct ScheduleCase
{
    const char* timeslots; // "start-end:usage" windows, applied in order
    std::vector<UsagePoint> schedule;
};

TEST(ServerSchedule, TimeslotsShapeTheUsageOverTheDay)
{
    // Each point holds from its time until the next one. The window from 22:00 to 2:00 wraps over
    // midnight and so also sets the usage at 0:00. A later window wins where two overlap: after
    // 13:00 the usage is back at 100, not at the 40 of the earlier window, and the window from
    // 8:00 to 18:00 removes the points of the one inside it.
    const ScheduleCase cases[] = {
        {"9:00-17:00:40", {{0, 100}, {At(9, 0), 40}, {At(17, 0), 100}}},
        {"22:00-2:00:0", {{0, 0}, {At(2, 0), 100}, {At(22, 0), 0}}},
        {"5:00-5:00:30", {{0, 30}}}, // equal times: all day
        {"9:00-17:00:40,12:00-13:00:10", {{0, 100}, {At(9, 0), 40}, {At(12, 0), 10}, {At(13, 0), 100}}},
        {"9:00-17:00:40,8:00-18:00:10", {{0, 100}, {At(8, 0), 10}, {At(18, 0), 100}}},
    };
    for (const ScheduleCase& c : cases)
    {
        Manifests::ServerItem server("s");
        std::string windows = c.timeslots;
        size_t start = 0;
        while (start < windows.size())
        {
            size_t end = windows.find(',', start);
            // The last window has no comma behind it. Taking the text's end instead makes start
            // pass the size, which ends the loop.
            end = end == std::string::npos ? windows.size() : end;
            const std::string window = windows.substr(start, end - start);
            const size_t dash = window.find('-');
            // The last colon is the one before the usage, since the times have colons too. In
            // "9:00-17:00:40" the dash is at 4 and this colon at 10, which leaves "17:00" between
            // them and "40" behind.
            const size_t colon = window.rfind(':');
            Manifests::TimeslotItem slot("t");
            ASSERT_TRUE(Manifests::ParseTimeOfDay(window.substr(0, dash), slot.starttime));
            ASSERT_TRUE(Manifests::ParseTimeOfDay(window.substr(dash + 1, colon - dash - 1), slot.endtime));
            slot.usage = std::stoi(window.substr(colon + 1));
            // Added in written order, which the overlapping cases depend on.
            server.AddTimeslot(slot);
            start = end + 1;
        }
        EXPECT_EQ(server.schedule, c.schedule) << c.timeslots;
    }
}

class ServerChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_manifest.SetBaseDirectory(m_dir.Path());
        m_manifest.SetTimeOfDaySource(FixedNow);
        auto random = std::make_unique<ScriptedRandom>(std::vector<i64>{0});
        m_random = random.get();
        m_manifest.SetRandom(std::move(random));
    }

    // The assertions return only from this helper, so after a failed read the calling test goes on
    // with an incomplete manifest.
    void Read(const std::string& text)
    {
        ASSERT_TRUE(m_manifest.ReadDirectFileFromBuffer(text.data(), text.size()));
        ASSERT_TRUE(m_manifest.Resolve());
    }
    u32 Id(const std::string& name) const { return FileManifest::FileId((m_dir / name).c_str()); }

    TestSupport::TempDir m_dir;
    FileManifest m_manifest;
    ScriptedRandom* m_random = nullptr;
};

TEST_F(ServerChoice, ANightWindowOfUsageZeroKeepsTheServerOutOfTheChoice)
{
    Read("server=a\nlocation=http://a/\ntimeslotid=night\n"
         "server=b\nlocation=http://b/\n"
         "timeslot=night\nstarttime=22:00\nendtime=2:00\nusage=0\n"
         "file=f.bin\nsize=10\nname=f.bin\n");
    // The draw is always 0: the first candidate with usage wins.
    const std::pair<u64, const char*> expected[] = {
        {At(21, 59), "http://a/f.bin"}, {At(22, 0), "http://b/f.bin"}, {At(23, 30), "http://b/f.bin"},
        {At(0, 0), "http://b/f.bin"},   {At(1, 59), "http://b/f.bin"}, {At(2, 0), "http://a/f.bin"},
    };
    for (const auto& [now, url] : expected)
    {
        // The times sit on both sides of each edge: the window includes 22:00 and excludes 2:00.
        // By day a has usage and takes draw 0; at night its share is empty and the same draw falls
        // to b.
        g_now = now;
        EXPECT_EQ(m_manifest.GetFileURL(Id("f.bin")), url) << now / Manifests::kNanosecondsPerMinute;
    }
    // Server a served 21:59 and 2:00, b the four times between them.
    EXPECT_EQ(m_manifest.UseCount("a"), 2);
    EXPECT_EQ(m_manifest.UseCount("b"), 4);
}

TEST_F(ServerChoice, TheDrawPicksByRunningSumsOfUsage)
{
    Read("server=a\nlocation=http://a/\ntimeslotid=low\n"
         "server=b\nlocation=http://b/\n"
         "server=c\nlocation=http://c/\n"
         "timeslot=low\nstarttime=0:00\nendtime=0:00\nusage=20\n");
    // The window starts and ends at 0:00 and so covers the whole day; any other time would give
    // the same sums.
    g_now = At(12, 0);
    // Bounds: a 20, b 120, c 220.
    const std::pair<i64, const char*> draws[] = {{0, "http://a/"},   {19, "http://a/"},  {20, "http://b/"},
                                                  {119, "http://b/"}, {120, "http://c/"}, {219, "http://c/"}};
    for (const auto& [draw, location] : draws)
    {
        auto random = std::make_unique<ScriptedRandom>(std::vector<i64>{draw});
        ScriptedRandom* seen = random.get();
        m_manifest.SetRandom(std::move(random));
        EXPECT_EQ(m_manifest.ChooseServer({}), location) << draw;
        // Exactly one draw is made for each choice, and its bound is the sum of all usages: 20 +
        // 100 + 100.
        EXPECT_EQ(*seen->Bounds(), std::vector<i64>{220});
    }
    // A list of valid servers limits the choice and its order; unknown names are skipped.
    m_manifest.SetRandom(std::make_unique<ScriptedRandom>(std::vector<i64>{110}));
    // In the order of the list c reaches to 100 and a to 120, so 110 picks a. In the manifest's
    // order a would end at 20 and the same draw would pick c.
    EXPECT_EQ(m_manifest.ChooseServer({"zz", "c", "a"}), "http://a/");
    m_manifest.SetRandom(std::make_unique<ScriptedRandom>(std::vector<i64>{50}));
    EXPECT_EQ(m_manifest.ChooseServer({"zz", "c", "a"}), "http://c/");
    EXPECT_EQ(m_manifest.ChooseServer({"zz"}), "");
}

TEST_F(ServerChoice, RetriesAndDeactivationFollowTheServerOfTheUrl)
{
    Read("server=a\nlocation=http://a/\nmaxretry=2\ncandeactivate=1\n"
         "server=b\nlocation=http://B/\nmaxretry=7\n"
         "file=f.bin\nsize=10\nname=f.bin\n"
         "file=off.bin\nsize=10\n");
    EXPECT_EQ(m_manifest.GetMaxRetry("http://a/x", Id("f.bin")), 2);
    EXPECT_EQ(m_manifest.GetMaxRetry("http://b/x", Id("f.bin")), 7) << "locations compare without case";
    // 10 is the answer when no server's location fits the URL, and also when the file is unknown
    // or disabled.
    EXPECT_EQ(m_manifest.GetMaxRetry("http://c/x", Id("f.bin")), 10);
    EXPECT_EQ(m_manifest.GetMaxRetry("http://a/x", Id("missing.bin")), 10);
    m_manifest.SetFileEnabled(Id("off.bin"), false);
    EXPECT_EQ(m_manifest.GetMaxRetry("http://a/x", Id("off.bin")), 10);
    EXPECT_EQ(m_manifest.GetFileURL(Id("off.bin")), "");

    m_manifest.DeactivateServersFor("http://a/f.bin", Id("off.bin"));
    EXPECT_TRUE(m_manifest.IsServerActive("a")) << "only for an enabled file";
    m_manifest.DeactivateServersFor("http://b/f.bin", Id("f.bin"));
    EXPECT_TRUE(m_manifest.IsServerActive("b")) << "b cannot be deactivated";
    m_manifest.DeactivateServersFor("http://a/f.bin", Id("f.bin"));
    EXPECT_FALSE(m_manifest.IsServerActive("a"));
    // The draw is still 0, which would have picked a while it was active.
    EXPECT_EQ(m_manifest.GetFileURL(Id("f.bin")), "http://B/f.bin") << "an inactive server has no usage";
    // One use only: the request for the disabled file gave no URL and is not counted.
    EXPECT_EQ(m_manifest.GetStatisticsText().substr(m_manifest.GetStatisticsText().find(',', 2)), ",b,1,1");
}

TEST_F(ServerChoice, ListingsAndLookupsCompareNamesExactly)
{
    Read("file=Data/One.bin\nsize=1\nname=one\n"
         "file=Data/two.bin\nsize=2\n"
         "file=Data/Sub/three.bin\nsize=3\n"
         "file=Data/zero.bin\nsize=0\n"
         "file=top.bin\nsize=4\ntag=x\n");
    const std::string data = m_dir / "Data";
    // Only files directly in the folder are listed. Data/zero.bin is left out because of its size
    // of 0, which is also why four of the five files are counted below.
    EXPECT_EQ(m_manifest.ListFilesInDirectory(data.c_str()), (std::vector<std::string>{"Data/One.bin", "Data/two.bin"}));
    EXPECT_TRUE(m_manifest.ListFilesInDirectory((m_dir / "data").c_str()).empty());
    EXPECT_EQ(m_manifest.ListDirectoriesBelow(m_dir.Path().c_str()), (std::vector<std::string>{"Data/", "Data/Sub/"}));
    ASSERT_NE(m_manifest.FindFileByName("Data/One.bin"), nullptr);
    EXPECT_EQ(m_manifest.FindFileByName("data/one.bin"), nullptr);
    EXPECT_EQ(m_manifest.ListLocalPaths().size(), 4u);
    const std::vector<ManifestFileInfo> files = m_manifest.ListFiles();
    ASSERT_EQ(files.size(), 4u);
    // With no tags given, top.bin moves out of the normal lookups but can still be found as a
    // disabled file, and giving its tag brings it back.
    m_manifest.EnableFilesByTags({});
    EXPECT_EQ(m_manifest.FindFileByName("top.bin"), nullptr) << "a tagged file needs its tags";
    EXPECT_NE(m_manifest.GetDisabledFile(Id("top.bin")), nullptr);
    m_manifest.EnableFilesByTags({"x"});
    EXPECT_NE(m_manifest.FindFileByName("top.bin"), nullptr);
}
} // namespace
