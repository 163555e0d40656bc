/*
 * Path joining, splitting and separator rewriting are run over tables of paths, with both kinds of
 * slash and with buffers from ample to zero-sized. Most tables give a buffer size next to the
 * expected text, and the buffer gets just that size, so cuts are checked to the character. Several
 * tests also compare returned pointers, because callers can get back a position inside their own
 * buffer or path. Null arguments and output written over the input have checks of their own.
 */
#include "core/text/PathText.h"

#include "tests/support/ExactBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Halvorne;
using namespace Halvorne::File;
using TestSupport::ExactBuffer;
using TestSupport::ExactText;

namespace
{
// A std::string must not be built from a null pointer, and some tables hold null paths that still
// need a trace label.
std::string Shown(const char* text)
{
    return text ? text : "(null)";
}
} // namespace

TEST(PathText, JoinPathTakesTheBasesSeparatorStyle)
{
    struct Case
    {
        const char* base;
        const char* relative;
        u32 size;
        const char* expected;
    };
    // The first separator in the base sets the style for the whole result, and a base without one
    // gets '/'. Leading separators of the relative part are dropped, so a null or empty base gives
    // a relative path. In 6 bytes "/abc" and its separator use the 5 characters there are, and
    // nothing of "defgh" fits. In 5 bytes "/abcdef" is first cut to "/abc", then its 'c' becomes
    // the separator.
    const Case cases[] = {
        {"X:\\dir", "/sub/file", 1024, "X:\\dir\\sub\\file"},
        {"/a", "b\\c", 1024, "/a/b/c"},
        {nullptr, "/x", 1024, "x"},
        {"", "//b", 1024, "b"},
        {"/a/", "b", 1024, "/a/b"},
        {"/a", nullptr, 1024, "/a/"},
        {"/abc", "defgh", 6, "/abc/"},
        {"/abcdef", "g", 5, "/ab/"}, // a full base loses its last character to the separator
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Shown(c.base) + " + " + Shown(c.relative));
        ExactBuffer dst(c.size);
        EXPECT_EQ(JoinPath(dst.Data(), c.size, c.base, c.relative), dst.Data());
        EXPECT_STREQ(dst.Data(), c.expected);
    }
}

TEST(PathText, JoinPathOntoItsOwnBase)
{
    // Output and base are the same buffer here, so the join has to extend the base in place and
    // still pick up its backslash style.
    char dst[1024] = "C:\\games";
    JoinPath(dst, sizeof dst, dst, "a/b");
    EXPECT_STREQ(dst, "C:\\games\\a\\b");

    ExactBuffer none(0);
    EXPECT_EQ(JoinPath(none.Data(), 0, "/a", "b"), none.Data());
    EXPECT_EQ(JoinPath(nullptr, 10, "/a", "b"), nullptr);
}

TEST(PathText, JoinPathCheckedFailsInsteadOfCutting)
{
    struct Case
    {
        const char* base;
        const char* relative;
        u32 size;
        const char* expected; // null: the join does not fit
    };
    // The size counts the terminator: "/a/b" is 4 characters and fits in 5, while "/a/bc" would
    // need 6.
    const Case cases[] = {
        {"/a", "b", 5, "/a/b"},     // exactly fits with its terminator
        {"/a", "bc", 5, nullptr},   // one character too many
        {"/a/", "//b", 5, "/a/b"},  // the base's separator and the leading ones count once
        {"", "abcd", 5, "abcd"},
        {"/abcdef", "g", 5, nullptr},
        {nullptr, "/x", 2, "x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Shown(c.base) + " + " + Shown(c.relative));
        ExactBuffer dst(c.size);
        // The buffer starts as the empty text, so after a refused join the comparison below has a
        // terminated string to read.
        std::strcpy(dst.Data(), "");
        const bool joined = JoinPathChecked(dst.Data(), c.size, c.base, c.relative);
        EXPECT_EQ(joined, c.expected != nullptr);
        EXPECT_STREQ(dst.Data(), c.expected ? c.expected : "");
    }
    EXPECT_FALSE(JoinPathChecked(nullptr, 10, "/a", "b"));
}

TEST(PathText, AddTrailingSeparator)
{
    struct Case
    {
        const char* path;
        u32 size;
        char separator;
        const char* expected;
    };
    // A '\0' separator means the path's own first one, or '/' if it has none. That style also
    // replaces a different separator at the end, as in "a/b\" to "a/b/". When the text fills the
    // buffer, its last character gives way: "abc" in 4 bytes becomes "ab/".
    const Case cases[] = {
        {"a\\b", 1024, '\0', "a\\b\\"},
        {"a/b\\", 1024, '\0', "a/b/"},
        {"a/", 1024, '\0', "a/"},
        {"", 1024, '\0', "/"},
        {"ab", 1024, '\\', "ab\\"},
        {"a/b", 1024, '\\', "a/b\\"},
        {"abc", 4, '\0', "ab/"},
        {"a", 2, '\0', "/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.size));
        ExactBuffer path(c.size);
        std::strcpy(path.Data(), c.path);
        AddTrailingSeparator(path.Data(), c.size, c.separator);
        EXPECT_STREQ(path.Data(), c.expected);
    }
}

TEST(PathText, AddTrailingSeparatorStaysInsideSmallOrUnterminatedBuffers)
{
    ExactBuffer<char> one{'\0'}; // size below 2: position size - 2 does not exist
    AddTrailingSeparator(one.Data(), 1, '\0');
    EXPECT_STREQ(one.Data(), "");

    ExactBuffer<char> full{'a', 'b', 'c', 'd'}; // no terminator within the size
    AddTrailingSeparator(full.Data(), 4, '\0');
    EXPECT_STREQ(full.Data(), "ab/");

    AddTrailingSeparator(nullptr, 10, '/');
}

TEST(PathText, RemoveTrailingSeparator)
{
    struct Case
    {
        const char* path;
        const char* expected;
        u32 result;
    };
    // The result is the length before the removal, so "a/" gives 2 although one character is left.
    // One call takes off a single separator, as "a//" shows.
    const Case cases[] = {
        {"a/", "a", 2}, {"a\\", "a", 2}, {"a", "a", 1}, {"a//", "a/", 3}, {"", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        char path[16];
        std::strcpy(path, c.path);
        EXPECT_EQ(RemoveTrailingSeparator(path), c.result);
        EXPECT_STREQ(path, c.expected);
    }
    EXPECT_EQ(RemoveTrailingSeparator(nullptr), 0u);
}

TEST(PathText, SeparatorRewriting)
{
    struct Case
    {
        const char* path;
        int size;
        const char* normalized;
        const char* posix;
    };
    // The normalized form follows the first separator found, while the posix form uses '/'
    // throughout. A size of 3 leaves two characters and the terminator, so "a\b/c" ends after its
    // first separator.
    const Case cases[] = {
        {"a\\b/c", 64, "a\\b\\c", "a/b/c"},
        {"a/b\\c", 64, "a/b/c", "a/b/c"},
        {"abc", 64, "abc", "abc"},
        {"a\\b/c", 3, "a\\", "a/"},
        {"a\\b", 1, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.size));
        ExactBuffer out(static_cast<size_t>(c.size));
        EXPECT_EQ(NormalizeSeparators(c.path, out.Data(), c.size), out.Data());
        EXPECT_STREQ(out.Data(), c.normalized);
        EXPECT_EQ(ToPosixPath(c.path, out.Data(), c.size), out.Data());
        EXPECT_STREQ(out.Data(), c.posix);
    }

    char out[8] = "keep";
    // With size 0 the two functions differ in what they return, null against the output pointer,
    // but neither may write.
    EXPECT_EQ(NormalizeSeparators("a/b", out, 0), nullptr);
    EXPECT_EQ(ToPosixPath("a\\b", out, 0), out);
    EXPECT_STREQ(out, "keep");
    EXPECT_STREQ(NormalizeSeparators(nullptr, out, sizeof out), "");
    // The buffer is filled again so that the empty text left by the call above cannot pass for
    // this one's result.
    std::strcpy(out, "keep");
    EXPECT_STREQ(ToPosixPath(nullptr, out, sizeof out), "");

    char inPlace[] = "x\\y/z";
    NormalizeSeparators(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(inPlace, "x\\y\\z");
}

TEST(PathText, SplitPath)
{
    struct Case
    {
        const char* path;
        int dirSize;
        u32 nameSize;
        const char* dir;
        const char* name;
    };
    // The cut comes after the last separator of either kind, and the directory keeps that
    // separator. Each half is then shortened to its own buffer: 4 bytes leave "/Ap" of the
    // directory, 6 bytes leave "Setup" of the name.
    const Case cases[] = {
        {"/Applications/Setup.app", 64, 64, "/Applications/", "Setup.app"},
        {"file", 64, 64, "", "file"},
        {"dir\\", 64, 64, "dir\\", ""},
        {"a\\b/c.txt", 64, 64, "a\\b/", "c.txt"},
        {"/Applications/Setup.app", 4, 6, "/Ap", "Setup"},
        {nullptr, 64, 64, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Shown(c.path));
        ExactBuffer dir(static_cast<size_t>(c.dirSize));
        ExactBuffer name(c.nameSize);
        char* end = SplitPath(c.path, dir.Data(), c.dirSize, name.Data(), c.nameSize);
        EXPECT_STREQ(dir.Data(), c.dir);
        EXPECT_STREQ(name.Data(), c.name);
        // The returned pointer is the terminator of the name as written, after any cut.
        EXPECT_EQ(end, name.Data() + std::strlen(c.name));
    }

    char path[] = "/usr/lib/libz.so";
    char name[16];
    // The directory is written over the path itself, which must not damage the name that is still
    // to be taken from it.
    SplitPath(path, path, sizeof path, name, sizeof name);
    EXPECT_STREQ(path, "/usr/lib/");
    EXPECT_STREQ(name, "libz.so");

    ExactBuffer none(0);
    char dir[16];
    // No room for the name does not stop the directory from being filled.
    EXPECT_EQ(SplitPath("/a/b", dir, sizeof dir, none.Data(), 0), none.Data());
    EXPECT_STREQ(dir, "/a/");
}

TEST(PathText, NameAndExtensionParts)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* extension;
        const char* found; // FindExtension
    };
    // A dot counts only after the last separator, so "dir.old/file" has no extension. For "trail."
    // the two lookups part: FindExtension starts at the dot and gives ".", GetExtension starts
    // behind it and gives "".
    const Case cases[] = {
        {"dir.old/file", "file", "", ""},
        {"a/b.tar.gz", "b.tar.gz", "gz", ".gz"},
        {"a\\b.txt", "b.txt", "txt", ".txt"},
        {"noext", "noext", "", ""},
        {"a.b/", "", "", ""},
        {"trail.", "trail.", "", "."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(GetFileNamePart(c.path), c.name);
        EXPECT_STREQ(GetExtension(c.path), c.extension);
        EXPECT_STREQ(FindExtension(c.path), c.found);
    }
    EXPECT_STREQ(GetFileNamePart(nullptr), "");
    EXPECT_STREQ(GetExtension(nullptr), "");
}

TEST(PathText, ExtensionSkipNeverPassesTheEnd)
{
    auto path = ExactText("a/b.tar.gz");
    EXPECT_STREQ(GetExtensionAt(path.Data(), 0), ".gz");
    EXPECT_STREQ(GetExtensionAt(path.Data(), 2), "z");
    // The skip counts from the dot at index 7. A skip of 9 would land on 16, past the terminator
    // at index 10, so the result stops there.
    EXPECT_EQ(GetExtensionAt(path.Data(), 9), path.Data() + 10);

    auto bare = ExactText("file"); // no '.': the end of the text whatever the skip
    // The empty extension is a pointer to the path's own terminator, not to a separate empty
    // string.
    EXPECT_EQ(GetExtension(bare.Data()), bare.Data() + 4);
    EXPECT_EQ(GetExtensionAt(bare.Data(), 3), bare.Data() + 4);
}

TEST(PathText, SeparatorCharIsTheFirstOne)
{
    // The first separator decides even when the other kind follows, and a path with none, or a
    // null one, gives '/'.
    EXPECT_EQ(GetSeparatorChar("a\\b/c"), '\\');
    EXPECT_EQ(GetSeparatorChar("a/b\\c"), '/');
    EXPECT_EQ(GetSeparatorChar("abc"), '/');
    EXPECT_EQ(GetSeparatorChar(nullptr), '/');
}
