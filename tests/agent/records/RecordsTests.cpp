// The Agent client's records: defaults, equality, the game's data holder and the
// reference counting of the holders.

#include "agent/records/GameData.h"
#include "agent/records/InstallForm.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/records/PolicyKey.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Agent;

namespace
{
// Counts its deletions.
class Counted : public Halvorne::Lock::RefCounted
{
public:
    // Keeps a reference to the caller's counter, so the counter must outlive the object.
    explicit Counted(int& deletions) : m_deletions(deletions) {}
    ~Counted() override { ++m_deletions; }

private:
    int& m_deletions;
};
} // namespace

// A default record already has a valid version string, so hasData is what tells it from one that
// was filled.
TEST(ServerDataRecord, FreshRecordHasTheDefaults)
{
    const ServerData data;
    EXPECT_EQ(data.localVersion, "0.0.0.0");
    EXPECT_EQ(data.updateMethod, UPDATE_METHOD_UNKNOWN);
    EXPECT_FALSE(data.installed);
    EXPECT_FALSE(data.hasData);
    EXPECT_EQ(data.currentVersion, 0);
}

TEST(ServerDataRecord, EqualsComparesEveryFieldButHasData)
{
    // The two records differ in hasData alone and must still compare equal; SetServerData relies
    // on this when it is given an equal record.
    ServerData a;
    ServerData b;
    b.hasData = true;
    EXPECT_TRUE(a.Equals(b));
    const struct
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each changes a
        // single field, so a failure names the field that Equals leaves out.
        void (*change)(ServerData&);
    } changes[] = {
        {"installed", [](ServerData& d) { d.installed = true; }},
        {"method", [](ServerData& d) { d.updateMethod = UPDATE_METHOD_KLVS; }},
        {"progress", [](ServerData& d) { d.updateProgress = 0.5; }},
        {"nan progress", [](ServerData& d) { d.updateProgress = std::nan(""); }},
        {"last played", [](ServerData& d) { d.lastPlayed = -2; }},
        {"folder", [](ServerData& d) { d.installFolder = "/g"; }},
        {"locales", [](ServerData& d) { d.displayLocales = {"enUS"}; }},
        {"installed locales", [](ServerData& d) { d.installedLocales = {"enUS"}; }},
        {"multibox", [](ServerData& d) { d.supportsMultibox = true; }},
    };
    for (const auto& c : changes)
    {
        ServerData changed;
        c.change(changed);
        // Compared in both directions, since a comparison with NaN or of lists could be written so
        // that it holds one way only.
        EXPECT_FALSE(a.Equals(changed)) << c.name;
        EXPECT_FALSE(changed.Equals(a)) << c.name;
    }
    // NaN differs from itself, so Equals must compare the fields even when both sides are the same
    // object; a shortcut on the address would return true here.
    ServerData nan;
    nan.updateProgress = std::nan("");
    EXPECT_FALSE(nan.Equals(nan)) << "a NaN never equals";
}

TEST(GameDataRecord, SetServerDataKeepsAnEqualRecordButMarksItHeld)
{
    GameData game("voidrunner");
    // Holding the first record keeps it alive, so the pointer comparison below really shows that
    // the game did not swap it.
    const Scoped<ServerData> first = game.GetServerData();
    Scoped<ServerData> equal = MakeRef<ServerData>();
    equal->hasData = true;
    // False means that nothing changed. The game keeps its old object and only sets hasData on it,
    // so holders of that object see the mark.
    EXPECT_FALSE(game.SetServerData(equal));
    EXPECT_EQ(game.GetServerData(), first);
    EXPECT_TRUE(first->hasData);

    Scoped<ServerData> other = MakeRef<ServerData>();
    other->playable = true;
    // A record that differs is taken over as the very object passed in, and it is marked too
    // although hasData was not set on it.
    EXPECT_TRUE(game.SetServerData(other));
    EXPECT_EQ(game.GetServerData(), other);
    EXPECT_TRUE(other->hasData);
    // Null is refused and the record held stays, which the next check depends on.
    EXPECT_FALSE(game.SetServerData(nullptr));

    // The record taken over above is already playable, so this changes nothing and returns false.
    // The setters return whether the value changed.
    EXPECT_FALSE(game.SetPlayable(true));
    EXPECT_TRUE(game.SetPlayable(false));
    EXPECT_TRUE(game.SetInstalled(true));
    EXPECT_FALSE(game.SetInstalled(true));
}

TEST(GameDataRecord, KeyIsGameDataAndTheUidComparedWithoutCase)
{
    // The name keeps its lower-case prefix and the uid, while comparison ignores case.
    EXPECT_EQ(GameData::MakeKey("voidrunner").Name(), "game data voidrunner");
    EXPECT_EQ(GameData("voidrunner").Key(), GameData::MakeKey("voidrunner"));
    EXPECT_EQ(PolicyKey("Game Data X"), PolicyKey("GAME DATA x"));
    EXPECT_FALSE(PolicyKey("game data a") == PolicyKey("game data b"));
    // FNV-1a 64 of "A": offset basis ^ 0x41, times the prime.
    EXPECT_EQ(PolicyKey("a").Hash(), (0xcbf29ce484222325ull ^ 0x41) * 0x100000001b3ull);
    // The prefix of 10 characters and the uid of 2000 make 2010, which is cut to 1023.
    EXPECT_EQ(GameData::MakeKey(std::string(2000, 'u')).Name().size(), 1023u);
}

TEST(ScopedHolder, DropsTheRecordOnceAndIgnoresSelfAssignment)
{
    // Declared outside the block so that it outlives the counted object and can be read after the
    // last holder is gone.
    int deletions = 0;
    {
        Scoped<Counted> a(new Counted(deletions));
        EXPECT_EQ(a->RefCount(), 1);
        Scoped<Counted> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        // Both holders have the same record, so taking the new reference and dropping the old one
        // must cancel out and leave 2.
        b = a;
        EXPECT_EQ(a->RefCount(), 2) << "assigning the record already held";
        const Scoped<Counted>& same = a;
        // The same holder is on both sides here, reached through a reference. The count must
        // neither grow nor fall.
        a = same;
        EXPECT_EQ(b->RefCount(), 2);
        b = nullptr;
        EXPECT_EQ(a->RefCount(), 1);
    }
    // Clearing b left one reference, and the end of the block dropped it through a. A count of 0
    // would mean a leak, 2 a double deletion.
    EXPECT_EQ(deletions, 1);
}

TEST(ProgressRecord, MarkFinishedClearsTheTransferFigures)
{
    InstallProgressInfo progress;
    progress.state = 1002;
    progress.progress = 0.5;
    progress.downloadRate = 9;
    progress.downloadRemaining = 7;
    progress.updateApplied = true;
    progress.size = 100;
    // The finished state is 1000, a value that IsAgentProgressState rejects, so a finished record
    // is not mistaken for one the Agent reports as in progress.
    progress.MarkFinished();
    EXPECT_EQ(progress.state, 1000);
    EXPECT_EQ(progress.progress, 0);
    EXPECT_EQ(progress.downloadRate, 0);
    EXPECT_EQ(progress.downloadRemaining, 0);
    EXPECT_FALSE(progress.updateApplied);
    EXPECT_EQ(progress.size, 100) << "the size stays";
    EXPECT_STREQ(GetInstallTypeName(INSTALL_TYPE_TORRENT), "torrent");
    EXPECT_STREQ(GetInstallTypeName(INSTALL_TYPE_DISK), "disk");
}

TEST(ProgressRecord, OnlyTheStatesTheAgentReportsAreProgressStates)
{
    // The accepted values have gaps: 1005 and 1009 are progress states but 1006 and 1008 are not,
    // so a check of the range from 1001 to 1200 would be wrong.
    for (const int state : {1001, 1002, 1003, 1004, 1005, 1009, 1100, 1200})
    {
        EXPECT_TRUE(IsAgentProgressState(state)) << state;
    }
    // The client's own mark, the registration's waiting status, neighbours, none.
    for (const int state : {0, -1, 1, 1000, 1006, 1008, 1010, 1099, 1101, 1199, 1201, 5000})
    {
        EXPECT_FALSE(IsAgentProgressState(state)) << state;
    }
}

TEST(InstallFormRecord, AnErrorInAnySectionCountsAndTheDefaultsBecomeTheAnswers)
{
    InstallForm form;
    EXPECT_FALSE(form.HasErrors());
    // The bound must match the number of entries in the errors array below.
    for (int section = 0; section < 5; ++section)
    {
        // A new form for each section, so that exactly one error is set and HasErrors cannot pass
        // because of an earlier one.
        InstallForm erred;
        int* errors[] = {&erred.eula.error, &erred.language.error, &erred.gameFolder.error,
                         &erred.authentication.error, &erred.codrel.error};
        *errors[section] = 3;
        EXPECT_TRUE(erred.HasErrors()) << section;
    }
    form.gameFolder.warning = 1; // a warning is no error
    EXPECT_FALSE(form.HasErrors());

    form.eula.eula = true;
    form.authentication.authenticationKey = "key";
    form.language.languages = {"deDE", "enUS"};
    form.gameFolder.gameFolder = "/Games/Voidrunner";
    LocalRequestInfo info;
    // Both values are set beforehand to show what FillDefaults overwrites: the expansion level
    // becomes the form's 0, while the shortcut is left alone.
    info.expansionLevel = 4;
    info.shortcut = "kept";
    form.FillDefaults(info);
    EXPECT_TRUE(info.eulaAccepted);
    EXPECT_EQ(info.authenticationKey, "key");
    EXPECT_EQ(info.languages, (std::vector<std::string>{"deDE", "enUS"}));
    // The first entry of the language list becomes the primary language.
    EXPECT_EQ(info.primaryLanguage, "deDE");
    EXPECT_EQ(info.gameFolder, "/Games/Voidrunner");
    EXPECT_EQ(info.expansionLevel, 0);
    EXPECT_EQ(info.shortcut, "kept");

    // The same info is filled again while it still holds deDE. An empty list has to clear the
    // primary language, not leave the old one, and must not be read at its first entry.
    form.language.languages.clear();
    form.FillDefaults(info);
    EXPECT_TRUE(info.primaryLanguage.empty());
}
