/*
 * Checks comparison and hash functors that accept text as a pointer, a std::string or a record
 * whose first member is a text pointer. They are first called directly, to settle the rules for
 * null, letter case and mixed key forms, and then handed to standard containers, which depend on
 * equality, order and hash agreeing with each other. A separate functor for integers returns the
 * key as its own hash.
 */
#include "core/hash/StringKeyHash.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>

using namespace Halvorne;
using namespace Halvorne::Hash;

namespace
{
struct Named
{
    const char* name;
    int id;
};

struct MutableNamed
{
    char* name;
};

// Has a text pointer, but behind another member, so reading the start of the record as a pointer
// would give the wrong thing.
struct NameSecond
{
    int id;
    const char* name;
};

struct OpaqueFirst
{
    const void* name;
};

struct StringFirst
{
    std::string name;
};

// The size of a comparison result is left open for ordinary text, so only its sign is compared: 5
// gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}
} // namespace

// Checked while compiling, so a change to which types count as text keys stops the build before a
// test runs.
static_assert(TextKey<const char*>);
static_assert(TextKey<char*>);
static_assert(TextKey<std::string>);
static_assert(TextKey<Named>);
static_assert(TextKey<MutableNamed>);
static_assert(!TextKey<NameSecond>, "the text pointer must be the first member");
static_assert(!TextKey<OpaqueFirst>, "only a text pointer counts");
static_assert(!TextKey<StringFirst>, "a string member is not a text pointer");
static_assert(!TextKey<int>);

TEST(StringKeyHash, NullRules)
{
    // One array serves both sides of a row, so the two pointers are identical there.
    static const char kSame[] = "x";
    struct Case
    {
        const char* a;
        const char* b;
        bool less;
        int compare; // sign
        bool equal;
    };
    // Null sorts before every text, even the empty one. Two nulls are neither less than each other
    // nor equal: an ordered container takes them as one key, while an equality test never matches
    // them. No row has texts that differ only in case, so the same results hold for the NoCase
    // functors.
    const Case cases[] = {
        {nullptr, nullptr, false, 0, false},
        {nullptr, "", true, -1, false},
        {"", nullptr, false, 1, false},
        {nullptr, "a", true, -1, false},
        {"a", nullptr, false, 1, false},
        {kSame, kSame, false, 0, true},
        {"", "", false, 0, true},
        {"a", "b", true, -1, false},
        {"b", "a", false, 1, false},
        {"ab", "a", false, 1, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << (k.a ? k.a : "(null)") << " vs " << (k.b ? k.b : "(null)"));
        EXPECT_EQ(StringLess{}(k.a, k.b), k.less);
        EXPECT_EQ(StringLessNoCase{}(k.a, k.b), k.less);
        EXPECT_EQ(Sign(StringCompare{}(k.a, k.b)), k.compare);
        EXPECT_EQ(Sign(StringCompareNoCase{}(k.a, k.b)), k.compare);
        EXPECT_EQ(StringEqual{}(k.a, k.b), k.equal);
        EXPECT_EQ(StringEqualNoCase{}(k.a, k.b), k.equal);
    }
    // The null-pointer results are the exact values, not just their signs.
    EXPECT_EQ(StringCompare{}(nullptr, "a"), -1);
    EXPECT_EQ(StringCompare{}("a", nullptr), 1);
    // 0x811c9dc5 is the starting value of 32-bit FNV-1a, before any byte is mixed in. The cast
    // gives the null a text pointer type, which a bare nullptr does not have.
    EXPECT_EQ(StringHash{}(static_cast<const char*>(nullptr)), 0x811c9dc5u);
    EXPECT_EQ(StringHashNoCase{}(static_cast<const char*>(nullptr)), 0x811c9dc5u);
}

TEST(StringKeyHash, CaseFolding)
{
    EXPECT_FALSE(StringEqual{}("Apple", "aPPLE"));
    EXPECT_TRUE(StringEqualNoCase{}("Apple", "aPPLE"));
    EXPECT_TRUE(StringLess{}("Zebra", "apple")) << "'Z' sorts before 'a' with case";
    // Folding turns the first letters into the same case, and then z comes after a, the reverse of
    // the result above.
    EXPECT_FALSE(StringLessNoCase{}("Zebra", "apple"));
    EXPECT_EQ(StringCompareNoCase{}("Apple", "aPPLE"), 0);
    EXPECT_NE(StringHash{}("Apple"), StringHash{}("aPPLE"));
    EXPECT_EQ(StringHashNoCase{}("Apple"), StringHashNoCase{}("aPPLE"));
    // Fixes the direction of folding: letters go to upper case before hashing. Folding to lower
    // case would still make the two spellings agree but would change every hash of a text with
    // letters.
    EXPECT_EQ(StringHashNoCase{}("Apple"), FNV1a32("APPLE", kFNV32OffsetBasis));
    EXPECT_EQ(StringHash{}("foobar"), 0xbf9cf968u);
}

TEST(StringKeyHash, AllKeyFormsBehaveAlike)
{
    // A writable array is needed because a string literal does not convert to the char* in
    // MutableNamed.
    char mutableText[] = "beta";
    const std::string alpha = "alpha";
    const Named record{"beta", 7};
    const MutableNamed mutableRecord{mutableText};

    // The two sides may have different types in one call, which is what lets a container be
    // searched with another key form than it stores.
    EXPECT_TRUE(StringLess{}(alpha, record));
    EXPECT_TRUE(StringLess{}("alpha", mutableRecord));
    EXPECT_FALSE(StringLess{}(record, alpha));
    EXPECT_TRUE(StringEqual{}(record, std::string("beta")));
    EXPECT_TRUE(StringEqual{}(mutableRecord, record));
    EXPECT_TRUE(StringEqualNoCase{}(Named{"BETA", 1}, mutableText));
    EXPECT_GT(StringCompare{}(record, alpha), 0);
    EXPECT_EQ(StringHash{}(record), StringHash{}("beta"));
    EXPECT_EQ(StringHash{}(std::string("beta")), StringHash{}(mutableRecord));
    EXPECT_EQ(StringHashNoCase{}(Named{"BeTa", 0}), StringHashNoCase{}(std::string("bEtA")));

    const Named nullRecord{nullptr, 0};
    // The std::string here is empty but not null, so the null text still sorts before it.
    EXPECT_TRUE(StringLess{}(nullRecord, std::string()));
    // The same object stands on both sides and is still unequal, as a null text equals nothing.
    EXPECT_FALSE(StringEqual{}(nullRecord, nullRecord));
    EXPECT_EQ(StringHash{}(nullRecord), kFNV32OffsetBasis);
}

TEST(StringKeyHash, ServesStandardMaps)
{
    std::unordered_map<std::string, int, StringHash, StringEqual> byName;
    byName["Shader"] = 1;
    byName["shader"] = 2;
    EXPECT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName.find("Shader")->second, 1) << "transparent lookup by text pointer";

    std::unordered_map<const char*, int, StringHashNoCase, StringEqualNoCase> folded;
    const std::string upper = "SHADER";
    folded["Shader"] = 1;
    // The text lies at another address and in another case, yet it finds the existing entry. Only
    // the value is replaced, and the map keeps the pointer it was first given.
    folded[upper.c_str()] = 2;
    EXPECT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded.at("shader"), 2);

    std::map<const char*, int, StringLess> ordered;
    ordered["b"] = 2;
    ordered["a"] = 1;
    // Null can be a key here because the order gives it a fixed place before all texts. With
    // StringEqual it could be stored but never found again.
    ordered[nullptr] = 0;
    ordered["c"] = 3;
    std::string keys;
    for (const auto& [key, value] : ordered)
    {
        // Appending a null pointer to a std::string is undefined, so the null key is written as a
        // word.
        keys += key ? key : "(null)";
    }
    EXPECT_EQ(keys, "(null)abc");
    EXPECT_EQ(ordered.find(std::string("b"))->second, 2);

    // BETA folds to the same key as Beta, so two records remain. The one found for "beta" is
    // expected to be id 2, and alpha comes first.
    std::set<Named, StringLessNoCase> records{{"Beta", 2}, {"alpha", 1}, {"BETA", 3}};
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.begin()->id, 1);
    EXPECT_EQ(records.find("beta")->id, 2);
}

TEST(StringKeyHash, IntHashIsTheKeyItself)
{
    EXPECT_EQ(IntHash{}(42), 42u);
    // The value needs more than 32 bits, so a hash cut to 32 bits would fail here.
    EXPECT_EQ(IntHash{}(u64{0x123456789abcull}), 0x123456789abcull);
    std::unordered_map<int, int, IntHash> map{{3, 9}, {4, 16}};
    EXPECT_EQ(map.at(4), 16);
}
