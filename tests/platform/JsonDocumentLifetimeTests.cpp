// A read document and what is taken out of it: elements moved or copied out stay valid
// after the document goes, changes to a read document hold (and release everything they
// added), and documents deep or wide are read, changed and released. AddressSanitizer
// and its leak check stand behind every test here.
#include "platform/Json.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using json::Array;
using json::Object;
using json::UnknownElement;

namespace
{
// Both strings are too long to be stored in place, so a part that still pointed into a released
// document would be reading freed memory.
const std::string kLongName = "a member name well past fifteen bytes";
const std::string kLongText = "a text value that does not fit in place in its element";

// Written without blanks and in the member order json::Write keeps, because several tests compare
// written output with this text directly.
std::string SampleText()
{
    return R"({"files":[{"path":")" + kLongText + R"(","size":12,"tags":["ui",")" + kLongText +
           R"("]},{"path":"short","size":7,"tags":[]}],")" + kLongName +
           R"(":{"nested":{"deeper":[1,2,3]}},"empty":{},"flag":true})";
}

// Each way of taking a part out of a read document, run before the document goes.
struct TakeCase
{
    const char* name;
    // A plain function pointer suffices, as the lambdas capture nothing and the long strings have
    // namespace scope. The part is returned by value, so it no longer depends on the reference
    // passed in.
    UnknownElement (*take)(UnknownElement& document);
    std::string expected; // the part as text, written after the document went
};

TEST(JsonDocumentLifetime, PartsTakenOutOutliveTheirDocument)
{
    const std::string files = R"([{"path":")" + kLongText + R"(","size":12,"tags":["ui",")" + kLongText +
                              R"("]},{"path":"short","size":7,"tags":[]}])";
    // std::as_const selects the const access, which makes the result a copy; the rows without it
    // move the part out of the document.
    const TakeCase cases[] = {
        {"moved array", [](UnknownElement& d) { return std::move(d["files"]); }, files},
        {"copied array", [](UnknownElement& d) { return UnknownElement(std::as_const(d)["files"]); }, files},
        {"moved nested object",
         [](UnknownElement& d) { return std::move(d[kLongName]["nested"]); }, R"({"deeper":[1,2,3]})"},
        {"moved long text", [](UnknownElement& d) { return std::move(d["files"][0]["path"]); },
         '"' + kLongText + '"'},
        {"moved Array", [](UnknownElement& d) { return UnknownElement(std::move(d["files"][0]["tags"].AsArray())); },
         R"(["ui",")" + kLongText + "\"]"},
        {"moved Object", [](UnknownElement& d) { return UnknownElement(std::move(d[kLongName].AsObject())); },
         R"({"nested":{"deeper":[1,2,3]}})"},
        {"moved String", [](UnknownElement& d) { return UnknownElement(std::move(d["files"][0]["path"].AsString())); },
         '"' + kLongText + '"'},
        {"copied Object", [](UnknownElement& d) { return UnknownElement(Object(std::as_const(d)[kLongName].AsObject())); },
         R"({"nested":{"deeper":[1,2,3]}})"},
        {"the whole document", [](UnknownElement& d) { return std::move(d); },
         SampleText()},
    };
    for (const TakeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The optional lets reset() destroy the document at a chosen point, while the taken part
        // is still in use.
        std::optional<UnknownElement> document = json::Read(SampleText());
        UnknownElement taken = c.take(*document);
        document.reset();
        EXPECT_EQ(json::Write(taken), c.expected);
        // What was taken can be changed on its own.
        if (taken.IsArray())
        {
            taken.AsArray().Append(kLongText);
            EXPECT_EQ(taken.AsArray().end()[-1].AsString(), kLongText);
        }
    }
}

TEST(JsonDocumentLifetime, MemberNamesAndTextsMovedOutOutliveTheirDocument)
{
    // Declared outside the block, so both vectors are read after the document has been destroyed.
    std::vector<json::String> names;
    std::vector<json::String> texts;
    {
        Object document = json::ReadObject(SampleText());
        // The texts go first: looking up "files" needs the member names, which the second loop
        // moves away.
        for (UnknownElement& file : document["files"].AsArray())
        {
            texts.push_back(std::move(file["path"].AsString()));
        }
        for (json::Member& member : document)
        {
            names.push_back(std::move(member.name));
        }
    }
    // Names come out in text order: "files", the long name, "empty", "flag".
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[1], kLongName);
    EXPECT_EQ(texts, (std::vector<json::String>{kLongText, "short"}));
}

TEST(JsonDocumentLifetime, ObjectReadAloneOutlivesItsText)
{
    // The source string dies when the lambda returns, so the object must not refer to its
    // characters.
    Object object = [] {
        std::string text = SampleText();
        return json::ReadObject(text);
    }();
    const Object copy = object;
    EXPECT_EQ(std::as_const(object)["files"][0]["path"].AsString(), kLongText);
    // Releases what was read, leaving the copy to stand on its own.
    object = Object();
    EXPECT_EQ(json::Write(copy), SampleText());
}

// Changes of every kind to a read document, each checked by the text it writes.
TEST(JsonDocumentLifetime, ChangesToAReadDocumentHold)
{
    UnknownElement document = json::Read(SampleText());
    UnknownElement& files = document["files"];
    files.AsArray().Append(kLongText);                      // a block moves out of the arena
    files[0]["path"] = std::string(kLongText) + "!";        // a text on the heap in an arena slot
    files[1]["tags"].AsArray().Append(Object{});            // an empty container grows
    document[kLongName]["nested"] = json::Read("[[1],[2]]"); // another document inside this one
    // The moved value replaces true in "flag"; the member it came from is overwritten as a whole
    // by the Set below.
    document["flag"] = std::move(document[kLongName]["nested"]); // a part moved within its document
    EXPECT_EQ(document.AsObject().Erase("empty"), 1u);
    document["files"][0]["tags"].AsArray().Clear();
    // Set on an existing name replaces the value and keeps its position, so the long name is still
    // second in the expected text.
    document.AsObject().Set(kLongName, std::string(40, 'x'));

    const std::string expected = R"({"files":[{"path":")" + kLongText + R"(!","size":12,"tags":[]},)" +
                                 R"({"path":"short","size":7,"tags":[{}]},")" + kLongText + R"("],")" + kLongName +
                                 R"(":")" + std::string(40, 'x') + R"(","flag":[[1],[2]]})";
    EXPECT_EQ(json::Write(document), expected);
    const UnknownElement copy = document;
    document = UnknownElement();
    EXPECT_EQ(json::Write(copy), expected);
}

TEST(JsonDocumentLifetime, APartTakenBeforeAChangeKeepsItsValue)
{
    UnknownElement document = json::Read(SampleText());
    UnknownElement files = std::move(document["files"]);
    // The copy is separate from files, so the Append below must change one and not the other.
    document["later"] = files; // a copy, on the heap
    files[0]["tags"].AsArray().Append(1);
    document = UnknownElement();
    // The tags were "ui" and the long text; the appended 1 makes three.
    EXPECT_EQ(files[0]["tags"].AsArray().Size(), 3u);
    EXPECT_EQ(files[1]["path"].AsString(), "short");
}

TEST(JsonDocumentLifetime, PartsOfOneDocumentReleasedOnTwoThreads)
{
    std::vector<UnknownElement> parts;
    {
        UnknownElement document = json::Read(SampleText());
        for (int round = 0; round < 64; ++round)
        {
            parts.push_back(std::as_const(document)["files"]);
        }
        // These moved parts come last, after 64 copies, which makes 66 parts in all.
        parts.push_back(std::move(document["files"]));
        parts.push_back(std::move(document[kLongName]));
    }
    // The upper half takes 31 copies and both moved parts, leaving 33 copies for this thread. Move
    // iterators hand the elements over instead of copying them.
    std::vector<UnknownElement> second(std::make_move_iterator(parts.begin() + parts.size() / 2),
                                       std::make_move_iterator(parts.end()));
    // Drops the emptied elements, so each thread releases only its own half.
    parts.resize(parts.size() / 2);
    std::thread other([&second] { second.clear(); });
    parts.clear();
    other.join();
    // There is no value to compare: the test passes if both releases finish without a crash or a
    // sanitizer report.
    SUCCEED();
}

TEST(JsonDocumentLifetime, DeepDocumentsReadChangedAndReleased)
{
    // The text nests exactly kMaxDepth arrays, each holding the next, around a single string.
    const std::size_t depth = json::kMaxDepth;
    std::string text(depth, '[');
    text += R"("bottom text longer than fifteen bytes")";
    text += std::string(depth, ']');

    UnknownElement document = json::Read(text);
    UnknownElement* at = &document;
    // Starting at 1 leaves at on array number depth / 2, counted from the outside. With a depth of
    // 10 that is the fifth array, and the part moved out below begins at the sixth.
    for (std::size_t level = 1; level < depth / 2; ++level)
    {
        at = &(*at)[0];
    }
    UnknownElement half = std::move((*at)[0]); // holds the arena from halfway down
    // Something deep on the heap, inside the read document, walked when it goes.
    UnknownElement built = 1;
    // Each round wraps the previous value in a new array by moving it, so building needs no
    // recursion despite the 100,000 levels.
    for (int level = 0; level < 100'000; ++level)
    {
        UnknownElement outer{Array()};
        outer.AsArray().Append(std::move(built));
        built = std::move(outer);
    }
    *at = std::move(built);
    // Releases the outer half together with the deep value put into it. A release that recursed
    // once per level could exhaust the stack here.
    document = UnknownElement();

    const UnknownElement* bottom = &half;
    std::size_t levels = 0;
    while (bottom->IsArray())
    {
        bottom = &(*bottom)[0];
        ++levels;
    }
    // For a depth of 10, arrays six to ten remain, which is 5 levels; for an odd depth the
    // subtraction gives the inner part the extra one.
    EXPECT_EQ(levels, depth - depth / 2);
    EXPECT_EQ(bottom->AsString(), "bottom text longer than fifteen bytes");
}

TEST(JsonDocumentLifetime, HugeArraysAreReadWhole)
{
    constexpr std::size_t kCount = 1'000'000;
    std::string text = "[";
    for (std::size_t index = 0; index < kCount; ++index)
    {
        text += std::to_string(index);
        text += ',';
    }
    // Overwrites the comma after the last number, which closes the array without a trailing
    // separator.
    text.back() = ']';
    UnknownElement document = json::Read(text);
    const Array& array = std::as_const(document).AsArray();
    ASSERT_EQ(array.Size(), kCount);
    double sum = 0;
    for (const UnknownElement& element : array)
    {
        sum += element.AsNumber();
    }
    // The sum of 0 to 999,999 is 499,999,500,000. Every partial sum is an integer well below 2^53,
    // so the doubles are exact and can be compared for equality.
    EXPECT_EQ(sum, static_cast<double>(kCount) * (kCount - 1) / 2);

    // Out of its arena, grown, and moved out.
    document.AsArray().Append("last");
    Array taken = std::move(document.AsArray());
    document = UnknownElement();
    ASSERT_EQ(taken.Size(), kCount + 1);
    // The last number read and the appended text sit side by side, showing that growing and moving
    // kept the order and lost nothing.
    EXPECT_EQ(taken[kCount - 1].AsNumber(), static_cast<double>(kCount - 1));
    EXPECT_EQ(taken[kCount].AsString(), "last");
}

TEST(JsonDocumentLifetime, CopiesAndMovesOfContainersFollowValueRules)
{
    const Object read = json::ReadObject(SampleText());
    Object copy = read;
    EXPECT_TRUE(copy == read);
    // Changes a value three levels down, so a copy that shared nested containers would alter the
    // source as well.
    copy["files"][0]["size"] = 13;
    EXPECT_FALSE(copy == read) << "a copy shares nothing with its source";
    EXPECT_EQ(read["files"][0]["size"].AsNumber(), 12.0);

    Object assigned;
    assigned = read;
    EXPECT_TRUE(assigned == read);
    assigned = std::move(copy);
    EXPECT_EQ(assigned["files"][0]["size"].AsNumber(), 13.0);
    EXPECT_TRUE(copy.Empty()) << "a moved-from container is empty";

    Array array = read["files"].AsArray();
    Array moved = std::move(array);
    EXPECT_TRUE(array.Empty());
    array = moved; // reused after the move
    EXPECT_TRUE(array == moved);
    // The source lives inside the destination, so the assignment has to secure the child's
    // contents before it releases the old elements. What remains is the tag list of the first
    // file.
    moved = std::move(moved[0]["tags"].AsArray()); // takes its own child
    EXPECT_EQ(json::Write(moved), R"(["ui",")" + kLongText + "\"]");
}
} // namespace
