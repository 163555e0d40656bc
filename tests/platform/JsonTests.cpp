// The document model: kinds and casts, member order and duplicates, copies, and
// documents too deep for any recursive walk.
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using json::Array;
using json::Object;
using json::UnknownElement;

namespace
{
// Gives one element of the wanted kind. The containers are empty, and the last return covers a
// value outside the enumerators.
UnknownElement SampleOfKind(json::Kind kind)
{
    switch (kind)
    {
    case json::KIND_NULL:
        return UnknownElement();
    case json::KIND_BOOLEAN:
        return UnknownElement(true);
    case json::KIND_NUMBER:
        return UnknownElement(1.5);
    case json::KIND_STRING:
        return UnknownElement("text");
    case json::KIND_ARRAY:
        return UnknownElement(Array());
    case json::KIND_OBJECT:
        return UnknownElement(Object());
    }
    return UnknownElement();
}

// Nests arrays and objects in turn, depth levels deep, with a number at the bottom.
UnknownElement BuildDeep(std::size_t depth)
{
    UnknownElement root = Array();
    // Points at the innermost container so far. Append returns the element as stored, and a
    // container gets nothing more once the pointer has moved into its child, so the pointer stays
    // valid.
    UnknownElement* current = &root;
    // Starts at 1 because the root array is already the first level. A depth of 3 gives
    // [{"k":[7]}].
    for (std::size_t level = 1; level < depth; ++level)
    {
        if (current->IsArray())
        {
            current = &current->AsArray().Append(Object());
        }
        else
        {
            current = &current->AsObject().Append("k", Array());
        }
    }
    if (current->IsArray())
    {
        current->AsArray().Append(7);
    }
    else
    {
        current->AsObject().Append("k", 7);
    }
    return root;
}

// The number at the bottom of a BuildDeep document, reached without recursion.
double BottomOf(const UnknownElement& root)
{
    // Follows the single child of each level: index 0 in an array, "k" in an object. The first
    // element that is neither ends the walk, and AsNumber throws if it is not a number.
    const UnknownElement* current = &root;
    for (;;)
    {
        if (const Array* array = current->GetIfArray())
        {
            current = &(*array)[0];
        }
        else if (const Object* object = current->GetIfObject())
        {
            current = &(*object)["k"];
        }
        else
        {
            return current->AsNumber();
        }
    }
}
} // namespace

TEST(JsonModel, EachCastAnswersOnlyForItsOwnKind)
{
    const json::Kind kinds[] = {json::KIND_NULL,   json::KIND_BOOLEAN, json::KIND_NUMBER,
                                json::KIND_STRING, json::KIND_ARRAY,   json::KIND_OBJECT};
    for (json::Kind kind : kinds)
    {
        SCOPED_TRACE(json::KindName(kind));
        const UnknownElement element = SampleOfKind(kind);
        EXPECT_EQ(element.GetKind(), kind);
        EXPECT_EQ(element.IsNull(), kind == json::KIND_NULL);

        // Runs one cast on the current sample: it must succeed when the kinds match and throw
        // otherwise. No call passes KIND_NULL, so for the null sample all five casts have to
        // throw.
        auto check = [&](json::Kind castKind, auto&& cast)
        {
            if (castKind == kind)
            {
                EXPECT_NO_THROW(cast());
            }
            else
            {
                EXPECT_THROW(cast(), json::Exception) << "cast to " << json::KindName(castKind);
            }
        };
        check(json::KIND_BOOLEAN, [&] { (void)element.AsBoolean(); });
        check(json::KIND_NUMBER, [&] { (void)element.AsNumber(); });
        check(json::KIND_STRING, [&] { (void)element.AsString(); });
        check(json::KIND_ARRAY, [&] { (void)element.AsArray(); });
        check(json::KIND_OBJECT, [&] { (void)element.AsObject(); });
        EXPECT_EQ(element.GetIfNumber() != nullptr, kind == json::KIND_NUMBER);
        EXPECT_EQ(element.GetIfObject() != nullptr, kind == json::KIND_OBJECT);
    }
}

TEST(JsonModel, ABadCastSaysWhatTheElementIs)
{
    // The catch below names std::runtime_error, so the test also shows that a bad cast can be
    // handled without knowing the json exception types.
    const UnknownElement number(5);
    try
    {
        (void)number.AsObject();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "JSON element is a number, not an object");
    }
}

TEST(JsonModel, ConstructorsPickTheKindOfTheirArgument)
{
    // A pointer converts to bool by a standard conversion, which overload resolution prefers to a
    // user-defined conversion into a string class. Without a constructor that takes the literal
    // directly, "text" would become true.
    EXPECT_TRUE(UnknownElement("text").IsString()) << "a literal must not become a boolean";
    EXPECT_TRUE(UnknownElement(std::string("text")).IsString());
    EXPECT_TRUE(UnknownElement(std::string_view("text")).IsString());
    EXPECT_TRUE(UnknownElement(static_cast<const char*>(nullptr)).IsNull());
    EXPECT_TRUE(UnknownElement(nullptr).IsNull());
    EXPECT_TRUE(UnknownElement(false).IsBoolean());
    EXPECT_EQ(UnknownElement(42).AsNumber(), 42.0);
    // Beyond the range of 32 bits, as the next value is beyond a signed 32-bit integer. Both are
    // whole numbers that a double holds exactly, so equality is a fair check.
    EXPECT_EQ(UnknownElement(std::int64_t{-9'000'000'000}).AsNumber(), -9e9);
    EXPECT_EQ(UnknownElement(std::uint32_t{4'000'000'000u}).AsNumber(), 4e9);
    EXPECT_EQ(UnknownElement(0.25f).AsNumber(), 0.25);
}

TEST(JsonModel, ObjectKeepsMembersInOrderWithDuplicates)
{
    Object object;
    object.Append("z", 1);
    object.Append("a", "first");
    object.Append("a", 3);
    std::vector<std::string> names;
    for (const json::Member& member : object)
    {
        names.push_back(member.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "a"}));
    ASSERT_NE(object.Find("a"), nullptr);
    EXPECT_EQ(object.Find("a")->AsString(), "first") << "the first duplicate answers";
    EXPECT_EQ(object.Find("A"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(object.Find(""), nullptr);
}

TEST(JsonModel, ObjectSetReplacesTheFirstMemberOrAppends)
{
    Object object;
    object.Append("a", 1);
    object.Append("a", 2);
    object.Set("a", "x");
    object.Set("b", true);
    ASSERT_EQ(object.Size(), 3u);
    EXPECT_EQ(object["a"].AsString(), "x");
    // Set changed only the first "a"; the second keeps its place and its value 2.
    EXPECT_EQ((object.begin() + 1)->element.AsNumber(), 2.0);
    EXPECT_EQ((object.begin() + 2)->name, "b");

    // Erase removes every member of that name and returns how many there were: both "a" members go
    // and "b" is left.
    EXPECT_EQ(object.Erase("a"), 2u);
    EXPECT_EQ(object.Size(), 1u);
    EXPECT_FALSE(object.Contains("a"));
}

TEST(JsonModel, ObjectIndexingFindsOrAddsAndTheConstFormThrows)
{
    Object object;
    // The non-const index adds the missing member and returns a reference to it, which the
    // assignment then fills.
    object["new"] = 5;
    EXPECT_EQ(object.Size(), 1u);
    EXPECT_EQ(object["new"].AsNumber(), 5.0);
    EXPECT_EQ(object.Size(), 1u) << "a second look adds nothing";

    // The const reference selects the const index, which cannot add a member and so throws for a
    // missing name.
    const Object& view = object;
    EXPECT_THROW((void)view["missing"], json::Exception);

    UnknownElement element;
    element["nested"]["inner"] = "deep";
    EXPECT_EQ(element["nested"]["inner"].AsString(), "deep") << "null elements become objects";
    // Only null turns into an object. A number or a string keeps its value and throws, even
    // through the non-const index.
    EXPECT_THROW((void)UnknownElement(3)["name"], json::Exception);
    EXPECT_THROW((void)UnknownElement("text")["name"], json::Exception);
    const UnknownElement null;
    EXPECT_THROW((void)null["name"], json::Exception) << "the const form changes nothing";
}

TEST(JsonModel, ArrayIndexBeyondTheEndThrows)
{
    Array array;
    array.Append(1);
    array.Append("two");
    EXPECT_EQ(array[1].AsString(), "two");
    EXPECT_THROW((void)array[2], json::Exception);
    const UnknownElement element = array;
    EXPECT_EQ(element[0].AsNumber(), 1.0);
    EXPECT_THROW((void)element[5], json::Exception);
}

TEST(JsonModel, CopiesAreDeepAndIndependent)
{
    UnknownElement original = Object();
    original["list"] = Array();
    original["list"].AsArray().Append("a");
    original["list"].AsArray().Append(Object());
    original["list"][1]["x"] = 1;

    UnknownElement copy = original;
    EXPECT_EQ(copy, original);
    // Changes the copy two containers down, so a copy that shared its inner containers with the
    // original would show up in the checks below.
    copy["list"][1]["x"] = 2;
    copy["list"].AsArray().Append(false);
    EXPECT_EQ(original["list"][1]["x"].AsNumber(), 1.0);
    EXPECT_EQ(original["list"].AsArray().Size(), 2u);
    EXPECT_FALSE(copy == original);

    UnknownElement assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    const UnknownElement& alias = assigned;
    assigned = alias; // self-assignment keeps the value
    EXPECT_EQ(assigned, original);
}

TEST(JsonModel, MovingLeavesNullAndMayTakeAChildOfTheTarget)
{
    UnknownElement source = Array();
    source.AsArray().Append("x");
    UnknownElement target = std::move(source);
    EXPECT_TRUE(source.IsNull()); // NOLINT(bugprone-use-after-move): a moved-from element is null
    EXPECT_EQ(target[0].AsString(), "x");

    UnknownElement tree = Object();
    tree["a"]["b"] = Array();
    tree["a"]["b"].AsArray().Append(9);
    // The source lives inside the tree that is being replaced. The assignment has to take the
    // child out before it releases the old contents, or it would read from destroyed elements.
    tree = std::move(tree["a"]["b"]);
    ASSERT_TRUE(tree.IsArray());
    EXPECT_EQ(tree[0].AsNumber(), 9.0);
}

TEST(JsonModel, EqualityRespectsOrderNamesKindsAndNaN)
{
    Object ab;
    ab.Append("a", 1);
    ab.Append("b", 2);
    Object ba;
    ba.Append("b", 2);
    ba.Append("a", 1);
    EXPECT_FALSE(ab == ba) << "member order is part of the document";
    Object ab2 = ab;
    EXPECT_TRUE(ab == ab2);

    // Kinds are compared first and never converted: 1 is not true, and "1" is not 1.
    EXPECT_FALSE(UnknownElement(1) == UnknownElement(true));
    EXPECT_FALSE(UnknownElement("1") == UnknownElement(1));
    EXPECT_TRUE(UnknownElement() == UnknownElement(nullptr));
    const UnknownElement nan(std::numeric_limits<double>::quiet_NaN());
    // Numbers compare as doubles and not as bits, so a NaN differs even from itself, while 0.0
    // equals -0.0 in the next line.
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(UnknownElement(0.0) == UnknownElement(-0.0));
}

TEST(JsonModel, DeepDocumentsAreCopiedComparedAndDestroyedWithoutRecursion)
{
    // Deep enough to overflow the stack of a recursive walk in this build.
    constexpr std::size_t kDepth = 100'000;
    UnknownElement deep = BuildDeep(kDepth);
    // Copying, comparing and destroying each have to walk 100,000 levels. With one stack frame or
    // more per level, any of them could run out of stack.
    UnknownElement copy = deep;
    EXPECT_TRUE(copy == deep);
    EXPECT_EQ(BottomOf(copy), 7.0);

    // Built separately, so the comparison has to go down to the number at the bottom of two
    // unrelated trees.
    UnknownElement other = BuildDeep(kDepth);
    EXPECT_TRUE(other == deep);

    copy = UnknownElement(); // replacing a deep value releases it
    Array holder;
    // Moving hands the deep tree to the holder without a copy, so Clear releases the only instance
    // of it.
    holder.Append(std::move(other));
    holder.Clear(); // and so does clearing its container
}

TEST(JsonModel, WideDocumentsCopyInOrder)
{
    UnknownElement wide = Array();
    for (int index = 0; index < 10'000; ++index)
    {
        Object item;
        item.Append("i", index);
        wide.AsArray().Append(std::move(item));
    }
    const UnknownElement copy = wide;
    ASSERT_EQ(copy.AsArray().Size(), 10'000u);
    // Each item carries its own index, so an item copied to the wrong place would show.
    EXPECT_EQ(copy[9'999]["i"].AsNumber(), 9'999.0);
    EXPECT_EQ(copy, wide);
}

TEST(JsonModel, ContainersMadeFromTheirChildrenKeepThemInOrder)
{
    Array::Elements elements;
    elements.emplace_back("one");
    elements.emplace_back(2);
    const Array array(std::move(elements));
    ASSERT_EQ(array.Size(), 2u);
    EXPECT_EQ(array[0].AsString(), "one");
    EXPECT_EQ(array[1].AsNumber(), 2.0);

    Object::Members members;
    members.push_back({"a", UnknownElement(1)});
    // The array is copied in, not moved, because it is compared with the stored element further
    // down.
    members.push_back({"a", UnknownElement(array)});
    const UnknownElement object{Object(std::move(members))};
    ASSERT_EQ(object.AsObject().Size(), 2u);
    EXPECT_EQ(object["a"].AsNumber(), 1.0) << "the first duplicate answers";
    EXPECT_TRUE((object.AsObject().begin() + 1)->element.AsArray() == array);

    EXPECT_TRUE(object.HasChildren());
    EXPECT_TRUE(UnknownElement(array).HasChildren());
    // An empty array or object counts as childless, just like the scalar kinds, so HasChildren
    // says more than whether the element is a container.
    for (const UnknownElement& childless :
         {UnknownElement(), UnknownElement(true), UnknownElement(1.5), UnknownElement("text"),
          UnknownElement(Array()), UnknownElement(Object())})
    {
        EXPECT_FALSE(childless.HasChildren()) << json::KindName(childless.GetKind());
    }
}
