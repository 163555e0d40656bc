// The request bodies: members, their conditions and their JSON escapes.

#include "agent/wire/RequestBodies.h"
#include "agent/wire/RequestPath.h"

#include <gtest/gtest.h>

using namespace Agent;

TEST(RequestBodies, FormAnswerWritesEachMemberUnderItsCondition)
{
    LocalRequestInfo info;
    // With nothing filled in, the codrel member is still written, and as codrel_torrent; the other
    // members wait for a value. The install type picks between the two names, as the switch to the
    // disk type shows next.
    EXPECT_EQ(BuildFormAnswer(info), R"({"codrel_torrent":""})");
    info.installType = INSTALL_TYPE_DISK;
    EXPECT_EQ(BuildFormAnswer(info), R"({"codrel_path":""})") << "type 1 with no codrel text still carries it";
    info.gameFolder = "/g/V";
    info.eulaAccepted = true;
    info.primaryLanguage = "enUS";
    info.languages = {"deDE", "enUS", "frFR", "deDE"};
    info.selectedLocale = "enUS";
    info.authenticationKey = "k";
    info.finalized = true;
    info.codrelText = "/media";
    // The primary language goes first and once; the other chosen languages follow as
    // they are, a repeat among them included.
    EXPECT_EQ(BuildFormAnswer(info), R"({"game_dir":"/g/V","eula":true,"language":["enUS","deDE","frFR","deDE"],)"
                                     R"("selected_locale":"enUS","authentication_key":"k","finalized":true,)"
                                     R"("codrel_path":"/media"})");
}

TEST(RequestBodies, InstallLaunchAndSimpleBodies)
{
    InstallBodyInput install;
    install.uid = "voidrunner";
    install.patchUrl = "http://patch/x";
    install.product = "WDM";
    install.localeHint = "enUS";
    install.encrypted = true;
    EXPECT_EQ(BuildInstallBody(install), R"({"uid":"voidrunner","instructions_patch_url":"http://patch/x",)"
                                         R"("instructions_product":"WDM","instructions_dataset":)"
                                         R"(["torrent","mac","voidrunner","enUS","encrypted"]})");
    // The patch URL, product and locale are still set from above, so this shows that the installed
    // flag alone drops the instructions and leaves the uid.
    install.installed = true;
    EXPECT_EQ(BuildInstallBody(install), R"({"uid":"voidrunner"})");

    GameSession session;
    // Empty arguments, an empty binary type and a false run64Bit are left out altogether, not sent
    // as empty values.
    EXPECT_EQ(BuildLaunchBody("v", session), R"({"uid":"v"})");
    session.launchArguments = {"-a", "b"};
    session.binaryType = "x64";
    session.run64Bit = true;
    EXPECT_EQ(BuildLaunchBody("v", session), R"({"uid":"v","launch_arguments":["-a","b"],"binary_type":"x64","run64bit":true})");

    // The title ends in a backslash. Left unescaped, it would escape the closing quote of the JSON
    // string and break the body.
    EXPECT_EQ(BuildShortcutBody("v", "Say \"hi\"\\"), R"({"uid":"v","title":"Say \"hi\"\\"})");
    EXPECT_EQ(BuildOptInBody(false), R"({"opt_in_feedback":false})");
    EXPECT_EQ(BuildUidBody("v"), R"({"uid":"v"})");
    EXPECT_EQ(BuildBackfillBody("v", true), R"({"uid":"v","background_download":true})");
    EXPECT_EQ(BuildResumeBody(), R"({"paused":false})");
}

TEST(RequestBodies, RegisterBodyAndInstructions)
{
    std::string body;
    // With a URL given, the body is made of that URL and the uid, and the empty instructions text
    // plays no part.
    ASSERT_TRUE(BuildRegisterBody("http://i/x", "", "v", body));
    EXPECT_EQ(body, R"({"instructions_url":"http://i/x","uid":"v"})");
    // Without a URL the instructions text becomes the body. Its member names and values come out
    // as given, but the blanks after the colons and the comma are gone, and the empty uid adds no
    // member.
    ASSERT_TRUE(BuildRegisterBody("", R"({"instuctions_patch_url": "p", "instruction_product": "q"})", "", body));
    EXPECT_EQ(body, R"({"instuctions_patch_url":"p","instruction_product":"q"})") << "the text travels unchanged";
    body = "keep";
    // The text has to be a JSON object: an array is refused although it is valid JSON. On failure
    // the output keeps its old value, so callers must check the result before sending it.
    EXPECT_FALSE(BuildRegisterBody("", "[1]", "v", body));
    EXPECT_FALSE(BuildRegisterBody("", "not json", "v", body));
    EXPECT_EQ(body, "keep");

    // The patch URL is the one required part. Without it the result is empty, even with the other
    // values filled in.
    EXPECT_EQ(BuildRegisterInstructions("", "p", "l", "r", "/d"), "");
    EXPECT_EQ(BuildRegisterInstructions("u", "", "enUS", "", "/d"),
              R"({"instructions_patch_url":"u","primary_locale_hint":"enUS","install_dir":"/d"})");
    // The folder goes in '/' form, one trailing separator cut, never shortened.
    const std::string deep = "/" + std::string(1100, 'g') + "/Wyndmoor";
    // Only one separator is cut, so "/Games//" keeps a slash at its end, and "/" alone becomes an
    // empty folder. The last case is longer than 1100 characters, so a path buffer of 1024 would
    // show up as a shortened folder.
    const struct
    {
        std::string folder;
        std::string sent;
    } folders[] = {
        {"C:\\Games\\Wyndmoor\\", "C:/Games/Wyndmoor"},
        {"/Games/Wyndmoor/", "/Games/Wyndmoor"},
        {"/Games\\Wyndmoor", "/Games/Wyndmoor"},
        {"/Games//", "/Games/"},
        {"/", ""},
        {deep + "/", deep},
    };
    for (const auto& folder : folders)
    {
        SCOPED_TRACE(folder.folder);
        EXPECT_EQ(BuildRegisterInstructions("u", "", "", "", folder.folder),
                  R"({"instructions_patch_url":"u","install_dir":")" + folder.sent + R"("})");
    }
}

TEST(RequestPaths, OnlyLocalPathsWithoutBlanksOrAtSigns)
{
    // A second '/' or a '\' right after the first would let a URL reader take what follows as a
    // host. Line breaks could start another header, and 0x7f is a control character although it
    // lies above the printable range.
    const struct
    {
        const char* path;
        bool safe;
    } cases[] = {
        {"/agent", true}, {"/game/voidrunner", true}, {"/install/v?x=1", true}, {"/", true},
        {"", false}, {"agent", false}, {"//host/x", false}, {"/\\host", false}, {"http://h/x", false},
        {"/a b", false}, {"/a@b", false}, {"/a\r\nX: y", false}, {"/a\tb", false}, {"/a\x7f", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsSafeRequestPath(c.path), c.safe) << c.path;
    }
    // The length is given because a string built from the plain literal would end at the zero byte
    // and become "/a", which is accepted. The table's const char* paths cannot hold this case.
    EXPECT_FALSE(IsSafeRequestPath(std::string("/a\0b", 4)));
}
