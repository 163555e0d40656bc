// Readers of the Agent's replies: game data (fresh and tracked), progress, the install
// form, game sessions, the game list and the operation links.

#include "agent/wire/ReplyReaders.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Agent;

namespace
{
// A text ParseJson refuses records a non-fatal failure that quotes it, and the test goes on with
// whatever the data then holds. The empty text has to parse too, since the game list test below
// passes one.
ParsedData Parse(const std::string& text)
{
    ParsedData data;
    EXPECT_TRUE(ParseJson(text, data)) << text;
    return data;
}
} // namespace

TEST(GameDataReader, FreshRecordTakesTheMembersAndKeepsDefaultsOtherwise)
{
    // The reply mixes good members with members of the wrong type in a single object, so it also
    // shows that one mismatch does not stop the members after it from being read.
    const Scoped<ServerData> data = ParseServerData(
        Parse(R"({"install_dir": "/g", "local_version": "1.2", "current_version": 3.9, "last_played": -2.5,)"
              R"( "display_locales": ["enUS", 5], "installed_locales": [5], "update_method": "klvs",)"
              R"( "playable": 1, "update_progress": 0.5, "download_complete": true})"));
    EXPECT_EQ(data->installFolder, "/g");
    EXPECT_EQ(data->localVersion, "1.2");
    EXPECT_EQ(data->currentVersion, 3);
    // Fractions are cut toward zero: -2.5 becomes -2, where rounding down would give -3, and 3.9
    // above becomes 3.
    EXPECT_EQ(data->lastPlayed, -2);
    // The 5 is dropped and the text beside it kept, so one bad element does not cost the whole
    // list.
    EXPECT_EQ(data->displayLocales, std::vector<std::string>{"enUS"});
    EXPECT_TRUE(data->installedLocales.empty());
    EXPECT_EQ(data->updateMethod, UPDATE_METHOD_KLVS);
    EXPECT_FALSE(data->playable) << "a number is no boolean";
    EXPECT_EQ(data->updateProgress, 0.5);
    EXPECT_TRUE(data->downloadComplete);
    EXPECT_FALSE(data->installed) << "set by the client, not the reply";

    EXPECT_EQ(ParseServerData(Parse(R"({"update_method": "torrent"})"))->updateMethod, UPDATE_METHOD_UNKNOWN);
    // 1e12 is far above 2147483647, and the member falls back to its default of 0 instead of being
    // clamped or wrapped.
    EXPECT_EQ(ParseServerData(Parse(R"({"current_version": 1e12})"))->currentVersion, 0)
        << "a number outside int is a mismatch";
}

TEST(GameDataReader, TrackedReadReportsChangesMemberByMember)
{
    // One record runs through the whole test, so each result depends on what the reads before it
    // left there. Moving or removing a step changes the later expectations.
    ServerData record;
    EXPECT_FALSE(ParseGameData(Parse("{}"), record));
    EXPECT_TRUE(ParseGameData(Parse(R"({"update_method": "client update"})"), record));
    EXPECT_EQ(record.updateMethod, UPDATE_METHOD_CLIENT_UPDATE);
    // The stored method goes from client update to unknown, which counts as a change. The same
    // reply again returns false because the record already holds the unknown method.
    EXPECT_TRUE(ParseGameData(Parse(R"({"update_method": "torrent"})"), record));
    EXPECT_EQ(record.updateMethod, UPDATE_METHOD_UNKNOWN) << "an unlisted text sets a tracked record to 5";
    EXPECT_FALSE(ParseGameData(Parse(R"({"update_method": "torrent"})"), record));
    // An absent member is no change and no reset: the record keeps the value it had.
    EXPECT_FALSE(ParseGameData(Parse("{}"), record));
    EXPECT_EQ(record.updateMethod, UPDATE_METHOD_UNKNOWN);

    EXPECT_TRUE(ParseGameData(Parse(R"({"display_locales": ["a", "b"], "playable": true})"), record));
    EXPECT_FALSE(ParseGameData(Parse(R"({"display_locales": ["a", "b"], "playable": true})"), record));
    // Lists are compared element by element in order, so the same two locales swapped are a
    // change.
    EXPECT_TRUE(ParseGameData(Parse(R"({"display_locales": ["b", "a"]})"), record));
    EXPECT_FALSE(ParseGameData(Parse(R"({"display_locales": [5]})"), record)) << "a failed read changes nothing";
    EXPECT_EQ(record.displayLocales, (std::vector<std::string>{"b", "a"}));
}

TEST(ProgressReader, SavesThePreviousErrorAndTracksEveryMember)
{
    InstallProgressInfo progress;
    // The 7 differs from the 2101 in the reply, so finding it in previousError proves that the old
    // error was saved before the new one overwrote it.
    progress.error = 7;
    EXPECT_TRUE(ParseInstallProgress(
        Parse(R"({"state": 1002, "error": 2101, "error_details": {"file": "x"}, "progress": 0.5,)"
              R"( "download_total": [10, 20.7], "download_current": [5], "thresholds": [0.25],)"
              R"( "size": 5000000000, "paused": true, "error_message": "m", "time_playable": 4})"),
        progress));
    EXPECT_EQ(progress.previousError, 7);
    EXPECT_EQ(progress.state, 1002);
    EXPECT_EQ(progress.error, 2101);
    EXPECT_EQ(progress.errorDetails.at("file"), "x");
    // List elements are cut to whole numbers like single values: 20.7 is stored as 20.
    EXPECT_EQ(progress.downloadTotals, (std::vector<long long>{10, 20}));
    // 5000000000 does not fit in 32 bits, so a narrower type anywhere on the way to this member
    // would show here.
    EXPECT_EQ(progress.size, 5000000000LL);
    EXPECT_TRUE(progress.paused);
    EXPECT_EQ(progress.timeUntilPlayable, 4);
    // This reply repeats stored values and names no error, so nothing counts as changed.
    // previousError still moves from 7 to 2101: the saving happens on this read as well, and its
    // own change is not reported in the result.
    EXPECT_FALSE(ParseInstallProgress(Parse(R"({"state": 1002, "progress": 0.5})"), progress));
    EXPECT_EQ(progress.previousError, 2101);
    // NaN compares unequal to every number, itself included, so a comparison with the stored value
    // finds a difference whatever the reply holds.
    progress.progress = std::nan("");
    EXPECT_TRUE(ParseInstallProgress(Parse(R"({"progress": 0.5})"), progress)) << "a NaN always counts as changed";
}

TEST(InstallFormReader, SectionsInOrderWithTheirRequiredMembers)
{
    InstallForm form;
    // An assertion, because the second read further down relies on the values this one puts into
    // the form.
    ASSERT_TRUE(ParseInstallForm(
        Parse(R"({"form": {"eula": {"url": "/e", "eula": true}, "game_dir": {"required_space": 5000000000,)"
              R"( "default": "/d", "dirname": "V", "game_dir": "/d/V", "warning": 2}, "language": {"list": ["enUS"],)"
              R"( "default": ["enUS"]}, "authentication_key": {"url": ["/k"], "authentication_key": "secret"},)"
              R"( "finalized": true}})"),
        form));
    EXPECT_EQ(form.eula.url, "/e");
    EXPECT_TRUE(form.eula.eula);
    EXPECT_EQ(form.gameFolder.requiredSpace, 5000000000LL);
    EXPECT_EQ(form.gameFolder.folderName, "V");
    EXPECT_EQ(form.gameFolder.warning, 2);
    EXPECT_EQ(form.language.availableLanguages, std::vector<std::string>{"enUS"});
    EXPECT_EQ(form.authentication.authenticationKey, "secret");
    EXPECT_TRUE(form.codrel.codrelPath.empty()) << "an absent section reads at its defaults";
    EXPECT_TRUE(form.finalized);

    // No required_space: the reading stops there; the later sections stay as they were.
    form.codrel.codrelPath = "stale";
    // The form filled above is read into again. codrel is absent, so "stale" is reset to empty;
    // then game_dir fails. The language stays enUS, not frFR, and finalized stays true, not false,
    // because both come after that point. A caller that gets false therefore holds a form that is
    // partly new and partly old.
    EXPECT_FALSE(ParseInstallForm(
        Parse(R"({"form": {"game_dir": {"default": "/x"}, "language": {"list": ["frFR"]}, "finalized": false}})"), form));
    EXPECT_TRUE(form.codrel.codrelPath.empty()) << "sections before the failure were read again";
    EXPECT_EQ(form.language.availableLanguages, std::vector<std::string>{"enUS"});
    EXPECT_EQ(form.authentication.authenticationKey, "secret");
    EXPECT_TRUE(form.finalized);

    // Replies that must be refused outright. A section that is present with the wrong type fails,
    // although an absent one may read at its defaults, and a language list without a single text
    // fails like a missing list.
    const struct
    {
        const char* name;
        const char* text;
    } failures[] = {
        {"no form", R"({})"},
        {"form no object", R"({"form": []})"},
        {"section no object", R"({"form": {"eula": true}})"},
        {"no language list", R"({"form": {"language": {"default": ["a"]}}})"},
        {"language list of numbers", R"({"form": {"language": {"list": [1]}}})"},
    };
    for (const auto& f : failures)
    {
        // A new form for each case, so no result depends on what an earlier case stored.
        InstallForm fresh;
        EXPECT_FALSE(ParseInstallForm(Parse(f.text), fresh)) << f.name;
    }
}

TEST(GameSessionReader, ObjectsWithAPidAboveZeroAreSessions)
{
    // Six members, two sessions: "a" with 12 and "f" with 13. The others fall out for a pid of 0,
    // no pid, not being an object, and a pid of -3.
    const std::vector<Scoped<GameSession>> sessions = ParseGameSessions(
        Parse(R"({"a": {"pid": 12, "launch_path": "/bin/x", "launch_arguments": "-a -b"}, "b": {"pid": 0},)"
              R"( "c": {"launch_path": "/y"}, "d": 5, "e": {"pid": -3}, "f": {"pid": 13}})"));
    // The sessions are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]->pid, 12);
    EXPECT_EQ(sessions[0]->launchPath, "/bin/x");
    // The argument text stays one element and is not split at its blank.
    EXPECT_EQ(sessions[0]->launchArguments, std::vector<std::string>{"-a -b"});
    EXPECT_EQ(sessions[1]->pid, 13);
    EXPECT_TRUE(sessions[1]->launchArguments.empty());
}

TEST(GameListReader, ListsEveryGameButClientAndRefusesUnsafeLinks)
{
    // Five members give four entries: "client" is left out by its name, while a game whose link is
    // refused is still listed.
    const std::vector<GameListEntry> games = ParseGameList(
        Parse(R"({"voidrunner": {"link": "/game/voidrunner"}, "client": {"link": "/game/client"},)"
              R"( "far": {"link": "http://example.com/x"}, "at": {"link": "/a@b"}, "none": {}})"));
    ASSERT_EQ(games.size(), 4u);
    EXPECT_EQ(games[0].uid, "voidrunner");
    EXPECT_EQ(games[0].link, "/game/voidrunner");
    EXPECT_EQ(games[1].uid, "far");
    // A refused link leaves the entry with an empty one, the same as a game that has no link, so
    // code that requests a link must check for empty first. This one is refused because it does
    // not start with '/', the next for its '@'.
    EXPECT_TRUE(games[1].link.empty());
    EXPECT_TRUE(games[2].link.empty());
    EXPECT_TRUE(games[3].link.empty());
    EXPECT_TRUE(ParseGameList(Parse("")).empty()) << "an empty body lists no games";
}

TEST(ReplyUris, UnsafeUrisCountAsAbsent)
{
    // Of the six operations only "repair" and "move" survive. "//evil/x" would name a host, "/b f"
    // holds a blank, and 5 and {} carry no link. The \r\n stands in a raw string, so it is a JSON
    // escape that becomes a real line break when parsed.
    const ParsedData data = Parse(R"({"operations": [{"repair": "/repair/v"}, {"install": "//evil/x"},)"
                                  R"( {"backfill": "/b f"}, 5, {}, {"move": "/move/v"}],)"
                                  R"( "response_uri": "/install/v", "result_uri": "/x\r\nHost: y", "other": 3})");
    const std::vector<OperationLink> links = ParseOperationLinks(data);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].name, "repair");
    EXPECT_EQ(links[1].uri, "/move/v");
    std::string uri = "keep";
    EXPECT_TRUE(GetRequestPath(data, "response_uri", uri));
    EXPECT_EQ(uri, "/install/v");
    // Set again because the successful read replaced it; the two failed reads that follow must
    // both leave it alone.
    uri = "keep";
    EXPECT_FALSE(GetRequestPath(data, "result_uri", uri));
    EXPECT_FALSE(GetRequestPath(data, "other", uri));
    EXPECT_EQ(uri, "keep");
}
