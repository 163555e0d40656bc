// The typed member readers over documents read from any text: each reader's answer for
// every member name of the object is compared with the documented rule applied to the
// first member of that name (kinds never pass for each other, floats and ints in range).
#include "core/json/JsonUtil.h"
#include "fuzz/FuzzInput.h"
#include "platform/JsonReader.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Infinities pass because they convert to a float infinity unchanged. A finite value above
// FLT_MAX, such as 1e39, does not, and a NaN fails both tests.
bool FloatHolds(double value)
{
    return std::isinf(value) || std::fabs(value) <= FLT_MAX;
}

// Each output starts at a marker value, so a refused read is checked twice: the reader must answer
// false and must leave the output alone. Find supplies the first member of the name, which decides
// the answer when a name occurs more than once.
void CheckName(const json::Object& object, const std::string& name)
{
    const json::UnknownElement* first = object.Find(name);

    std::string text = "kept";
    FUZZ_CHECK(JsonUtil::GetString(object, name, text) == (first && first->IsString()));
    FUZZ_CHECK(text == (first && first->IsString() ? first->AsString() : "kept"));

    double number = -1.5;
    const bool isNumber = first && first->IsNumber();
    FUZZ_CHECK(JsonUtil::GetDouble(object, name, number) == isNumber);
    FUZZ_CHECK(isNumber ? number == first->AsNumber() : number == -1.5);

    float single = -2.5f;
    const bool isFloat = isNumber && FloatHolds(first->AsNumber());
    FUZZ_CHECK(JsonUtil::GetFloat(object, name, single) == isFloat);
    FUZZ_CHECK(isFloat ? single == static_cast<float>(first->AsNumber()) : single == -2.5f);

    int whole = -3;
    // The fraction is cut toward zero before the range test, so 2147483647.9 is accepted as
    // INT_MAX. The cast further down runs only when the test has passed, since converting an
    // out-of-range double to int is undefined.
    const double truncated = isNumber ? std::trunc(first->AsNumber()) : 0.0;
    const bool isInt = isNumber && truncated >= INT_MIN && truncated <= INT_MAX;
    FUZZ_CHECK(JsonUtil::GetInt(object, name, whole) == isInt);
    FUZZ_CHECK(isInt ? whole == static_cast<int>(truncated) : whole == -3);

    bool flag = true;
    const bool isBool = first && first->IsBoolean();
    FUZZ_CHECK(JsonUtil::GetBool(object, name, flag) == isBool);
    FUZZ_CHECK(isBool ? flag == first->AsBoolean() : flag);

    // Arrays: the elements of the wanted kind, in order.
    std::vector<float> floats{9.0f};
    std::vector<bool> bools{true, false, true};
    const bool floatsRead = JsonUtil::GetFloatArray(object, name, floats);
    const bool boolsRead = JsonUtil::GetBoolArray(object, name, bools);
    if (!first || !first->IsArray())
    {
        FUZZ_CHECK(!floatsRead && !boolsRead);
        FUZZ_CHECK(floats == std::vector<float>{9.0f} && (bools == std::vector<bool>{true, false, true}));
        return;
    }
    std::vector<float> expectedFloats;
    std::vector<bool> expectedBools;
    for (const json::UnknownElement& element : first->AsArray())
    {
        if (element.IsNumber() && FloatHolds(element.AsNumber()))
        {
            expectedFloats.push_back(static_cast<float>(element.AsNumber()));
        }
        if (element.IsBoolean())
        {
            expectedBools.push_back(element.AsBoolean());
        }
    }
    const bool empty = first->AsArray().Empty();
    // An empty array counts as read. A non-empty array with no element of the wanted kind answers
    // false, yet its output is still emptied: ["a"] turns the floats from {9.0f} into {}. Mixed
    // arrays are filtered, so [1, true, "x"] gives floats {1} and bools {true}.
    FUZZ_CHECK(floatsRead == (empty || !expectedFloats.empty()) && floats == expectedFloats);
    FUZZ_CHECK(boolsRead == (empty || !expectedBools.empty()) && bools == expectedBools);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json::Object object;
    try
    {
        object = json::ReadObject(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    catch (const json::Exception&)
    {
        return 0;
    }
    for (const json::Member& member : object)
    {
        CheckName(object, member.name);
    }
    // This runs the absent-member path even for an empty object, where the loop does nothing.
    // CheckName looks the name up itself, so a document that does hold it is still judged
    // correctly.
    CheckName(object, "no such member \x01");
    return 0;
}
