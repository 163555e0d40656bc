/*
 * Turns JSON text into a document of named members and reads those members by type. ParseJson
 * clears the document, parses the text and hands the object to Assign; the typed Get methods then
 * pass m_object to the free functions of Read, which serve any other JSON object in the same way.
 * m_names goes alongside m_object as its list of distinct names, so code that changes one has to
 * keep the other in step, as Assign, Clear and SetElement do.
 */
#include "agent/wire/ParsedData.h"

#include "core/json/JsonUtil.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <algorithm>
#include <cmath>

namespace Agent
{
namespace Read
{
bool String(const json::Object& object, const std::string& name, std::string& out)
{
    return JsonUtil::GetString(object, name, out);
}

bool Bool(const json::Object& object, const std::string& name, bool& out)
{
    return JsonUtil::GetBool(object, name, out);
}

bool Int(const json::Object& object, const std::string& name, int& out)
{
    return JsonUtil::GetInt(object, name, out);
}

bool NumberToInt64(double value, long long& out)
{
    // 2^63 as a double; every double below it (and at or above -2^63) fits.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN fails every comparison, so it needs its own test; it would otherwise reach the cast,
    // which is undefined for it. The limits are uneven because -2^63 itself fits and 2^63 does
    // not.
    if (std::isnan(value) || value >= kLimit || value < -kLimit)
    {
        return false;
    }
    // 2.9 becomes 2 and -2.9 becomes -2.
    out = static_cast<long long>(std::trunc(value));
    return true;
}

bool Int64(const json::Object& object, const std::string& name, long long& out)
{
    // The number arrives as a double, so whole numbers beyond 2^53 may already be rounded to a
    // neighbour.
    const json::UnknownElement* element = object.Find(name);
    const double* number = element != nullptr ? element->GetIfNumber() : nullptr;
    return number != nullptr && NumberToInt64(*number, out);
}

bool Double(const json::Object& object, const std::string& name, double& out)
{
    return JsonUtil::GetDouble(object, name, out);
}

namespace
{
// Elements taken by take (which answers whether it took one); the array rules above.
template <typename T, typename Take>
bool ReadArray(const json::Object& object, const std::string& name, std::vector<T>& out, Take take)
{
    const json::UnknownElement* element = object.Find(name);
    const json::Array* array = element != nullptr ? element->GetIfArray() : nullptr;
    if (array == nullptr)
    {
        return false;
    }
    // Emptied only after the member proved to be an array, so an absent member leaves the caller's
    // values alone.
    out.clear();
    for (const json::UnknownElement& item : *array)
    {
        // A new value per item, so nothing of an earlier one is left in it after the move.
        T value{};
        if (take(item, value))
        {
            out.push_back(std::move(value));
        }
    }
    // For a number reader, [1, "a", 2] gives 1 and 2 and answers true, [] answers true with
    // nothing taken, and ["a"] answers false with out already emptied.
    return array->Empty() || !out.empty();
}
} // namespace

bool StringArray(const json::Object& object, const std::string& name, std::vector<std::string>& out)
{
    return ReadArray(object, name, out, [](const json::UnknownElement& item, std::string& value) {
        const json::String* text = item.GetIfString();
        if (text != nullptr)
        {
            value = *text;
        }
        return text != nullptr;
    });
}

bool DoubleArray(const json::Object& object, const std::string& name, std::vector<double>& out)
{
    return ReadArray(object, name, out, [](const json::UnknownElement& item, double& value) {
        const double* number = item.GetIfNumber();
        if (number != nullptr)
        {
            value = *number;
        }
        return number != nullptr;
    });
}

bool Int64Array(const json::Object& object, const std::string& name, std::vector<long long>& out)
{
    return ReadArray(object, name, out, [](const json::UnknownElement& item, long long& value) {
        const double* number = item.GetIfNumber();
        // A number that does not fit 64 bits is skipped like an item of another type and does not
        // by itself fail the array.
        return number != nullptr && NumberToInt64(*number, value);
    });
}

bool StringMap(const json::Object& object, const std::string& name, std::map<std::string, std::string>& out)
{
    const json::UnknownElement* element = object.Find(name);
    const json::Object* members = element != nullptr ? element->GetIfObject() : nullptr;
    if (members == nullptr)
    {
        return false;
    }
    out.clear();
    for (const json::Member& member : *members)
    {
        const json::String* text = member.element.GetIfString();
        if (text == nullptr)
        {
            return false;
        }
        // Should a name repeat, its last text stays.
        out[member.name] = *text;
    }
    return true;
}
} // namespace Read

ParsedData::ParsedData(json::Object object) : m_object(std::move(object))
{
    RebuildNames();
}

// The result points into m_object, so it must not be used after the document is cleared, assigned
// or changed.
const json::Object* ParsedData::GetObject(std::string_view name) const
{
    const json::UnknownElement* element = m_object.Find(name);
    return element != nullptr ? element->GetIfObject() : nullptr;
}

void ParsedData::Clear()
{
    m_object.Clear();
    m_names.clear();
}

void ParsedData::Assign(json::Object object)
{
    m_object = std::move(object);
    RebuildNames();
}

void ParsedData::RebuildNames()
{
    m_names.clear();
    for (const json::Member& member : m_object)
    {
        // A name that repeats is listed once, at its first place; without this test a loop over
        // Names() would handle the same name twice.
        if (std::find(m_names.begin(), m_names.end(), member.name) == m_names.end())
        {
            m_names.push_back(member.name);
        }
    }
}

bool ParsedData::GetString(const std::string& name, std::string& out) const { return Read::String(m_object, name, out); }
bool ParsedData::GetBool(const std::string& name, bool& out) const { return Read::Bool(m_object, name, out); }
bool ParsedData::GetInt(const std::string& name, int& out) const { return Read::Int(m_object, name, out); }
bool ParsedData::GetInt64(const std::string& name, long long& out) const { return Read::Int64(m_object, name, out); }
bool ParsedData::GetDouble(const std::string& name, double& out) const { return Read::Double(m_object, name, out); }

bool ParsedData::GetStringArray(const std::string& name, std::vector<std::string>& out) const
{
    return Read::StringArray(m_object, name, out);
}

bool ParsedData::GetDoubleArray(const std::string& name, std::vector<double>& out) const
{
    return Read::DoubleArray(m_object, name, out);
}

bool ParsedData::GetInt64Array(const std::string& name, std::vector<long long>& out) const
{
    return Read::Int64Array(m_object, name, out);
}

bool ParsedData::GetStringMap(const std::string& name, std::map<std::string, std::string>& out) const
{
    return Read::StringMap(m_object, name, out);
}

void ParsedData::SetElement(const std::string& name, json::UnknownElement value)
{
    // A replaced member keeps its place in the list, and only a new name goes to the end.
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
    {
        m_names.push_back(name);
    }
    m_object.Set(name, std::move(value));
}

void ParsedData::SetBool(const std::string& name, bool value) { SetElement(name, value); }
void ParsedData::SetString(const std::string& name, const std::string& value) { SetElement(name, value); }
void ParsedData::SetInt(const std::string& name, int value) { SetElement(name, value); }
void ParsedData::SetInt64(const std::string& name, long long value) { SetElement(name, value); }

std::string ParsedData::Write() const
{
    return json::Write(m_object);
}

bool ParseJson(const char* body, std::size_t length, ParsedData& data)
{
    data.Clear();
    // Tested before the pointer, so a null body of length 0 counts as empty and not as an error.
    if (length == 0)
    {
        return true;
    }
    if (body == nullptr)
    {
        return false;
    }
    try
    {
        // Assign moves the object in before it rebuilds the names, so a failure between the two
        // could leave a document without its full list; the Clear in the handler removes it.
        data.Assign(json::ReadObject(std::string_view(body, length)));
        return true;
    }
    catch (const std::exception&)
    {
        // Not JSON, not an object, or no memory for it: the reply is unreadable.
        data.Clear();
        return false;
    }
}
} // namespace Agent
