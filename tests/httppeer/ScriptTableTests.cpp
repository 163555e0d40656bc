/*
 * Takes replies from a table of scripts and checks which one each request gets. Set stores a
 * script under its path, and each Take uses up one serving of the current reply before moving on
 * to the next. When the last limited reply is spent, the script leaves the table. The tests see a
 * reply only by its status, so each status within a test marks one reply.
 */
#include "tools/httppeer/ScriptTable.h"

#include <gtest/gtest.h>

#include <string>

using namespace HttpPeer;

namespace
{
std::shared_ptr<const Reply> MakeReply(int status, std::uint64_t times)
{
    auto reply = std::make_shared<Reply>();
    reply->status = status;
    reply->times = times;
    return reply;
}

Script MakeScript(std::string path, std::vector<std::shared_ptr<const Reply>> replies)
{
    return Script{std::move(path), std::move(replies)};
}

// Each call uses up a serving, so asking twice is not the same as asking once. The result 0 means
// that no script answered.
int StatusOf(ScriptTable& table, std::string_view target)
{
    const std::shared_ptr<const Reply> reply = table.Take(target);
    return reply ? reply->status : 0;
}
} // namespace

TEST(ScriptTable, RunsTheSequenceThenExpires)
{
    ScriptTable table;
    // The counts 1 + 2 + 1 allow four takes; the fifth finds nothing.
    table.Set(MakeScript("/t/a", {MakeReply(500, 1), MakeReply(503, 2), MakeReply(200, 1)}));
    EXPECT_EQ(StatusOf(table, "/t/a"), 500);
    EXPECT_EQ(StatusOf(table, "/t/a"), 503);
    EXPECT_EQ(StatusOf(table, "/t/a"), 503);
    EXPECT_EQ(StatusOf(table, "/t/a"), 200);
    EXPECT_EQ(StatusOf(table, "/t/a"), 0) << "used up: the path is served unscripted again";
    EXPECT_EQ(table.Size(), 0u);
}

TEST(ScriptTable, ALastReplyWithoutLimitServesForEver)
{
    ScriptTable table;
    table.Set(MakeScript("/t/a", {MakeReply(500, 1), MakeReply(200, 0)}));
    EXPECT_EQ(StatusOf(table, "/t/a"), 500);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(StatusOf(table, "/t/a"), 200);
    }
}

TEST(ScriptTable, MatchesExactPathsAndIgnoresTheQueryUnlessScripted)
{
    ScriptTable table;
    table.Set(MakeScript("/t/a", {MakeReply(201, 0)}));
    // A script with a query is preferred for exactly that target. Another query, such as v=1,
    // falls back to the bare path.
    table.Set(MakeScript("/t/a?v=2", {MakeReply(202, 0)}));
    EXPECT_EQ(StatusOf(table, "/t/a"), 201);
    EXPECT_EQ(StatusOf(table, "/t/a?v=1"), 201);
    EXPECT_EQ(StatusOf(table, "/t/a?v=2"), 202);
    EXPECT_EQ(StatusOf(table, "/t/a/"), 0);
    EXPECT_EQ(StatusOf(table, "/t/ab"), 0);
    EXPECT_EQ(StatusOf(table, "/t"), 0);
}

TEST(ScriptTable, SettingAPathAgainReplacesItsScriptAndItsCount)
{
    ScriptTable table;
    table.Set(MakeScript("/t/a", {MakeReply(500, 1), MakeReply(200, 0)}));
    EXPECT_EQ(StatusOf(table, "/t/a"), 500);
    // Replaces a script that was already at its second reply; the new one starts from its own
    // first.
    table.Set(MakeScript("/t/a", {MakeReply(404, 1), MakeReply(200, 0)}));
    EXPECT_EQ(StatusOf(table, "/t/a"), 404);
    EXPECT_EQ(StatusOf(table, "/t/a"), 200);
}

TEST(ScriptTable, RemovesByPrefixOnly)
{
    ScriptTable table;
    // "/t/onex" differs from the prefix only by the slash, so it must survive the removal.
    for (const char* path : {"/t/one/a", "/t/one/b", "/t/onex", "/t/two/a"})
    {
        table.Set(MakeScript(path, {MakeReply(200, 0)}));
    }
    EXPECT_EQ(table.Remove("/t/one/"), 2u);
    EXPECT_EQ(StatusOf(table, "/t/one/a"), 0);
    EXPECT_EQ(StatusOf(table, "/t/onex"), 200);
    EXPECT_EQ(StatusOf(table, "/t/two/a"), 200);
    // An empty prefix matches every path, which removes the two left, /t/onex and /t/two/a.
    EXPECT_EQ(table.Remove(""), 2u);
    EXPECT_EQ(table.Size(), 0u);
}
