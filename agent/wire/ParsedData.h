#pragma once
// The Agent client's JSON document: an object (members in document order) with the list
// of its member names, parsed from a reply body and read through typed member readers.
//
// Reading rules: a member counts only when present with the expected JSON type;
// otherwise the reader answers false and the target keeps its value. Integers are
// numbers truncated toward zero; a number outside the target type counts as another
// type. Array readers empty the target, then take the elements of the wanted kind; they
// fail when the member is absent or no array, and when a non-empty array gave nothing.

#include "platform/Json.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Agent
{
class ParsedData
{
public:
    ParsedData() = default;
    explicit ParsedData(json::Object object);

    [[nodiscard]] const json::Object& Object() const { return m_object; }
    [[nodiscard]] const std::vector<std::string>& Names() const { return m_names; }
    // The member that is an object, or null.
    [[nodiscard]] const json::Object* GetObject(std::string_view name) const;

    void Clear();
    // Replaces the document and rebuilds the name list.
    void Assign(json::Object object);

    [[nodiscard]] bool GetString(const std::string& name, std::string& out) const;
    [[nodiscard]] bool GetBool(const std::string& name, bool& out) const;
    [[nodiscard]] bool GetInt(const std::string& name, int& out) const;
    [[nodiscard]] bool GetInt64(const std::string& name, long long& out) const;
    [[nodiscard]] bool GetDouble(const std::string& name, double& out) const;
    [[nodiscard]] bool GetStringArray(const std::string& name, std::vector<std::string>& out) const;
    [[nodiscard]] bool GetDoubleArray(const std::string& name, std::vector<double>& out) const;
    [[nodiscard]] bool GetInt64Array(const std::string& name, std::vector<long long>& out) const;
    // Emptied, then filled name by name; fails at the first member that is no text (those
    // before it stay).
    [[nodiscard]] bool GetStringMap(const std::string& name, std::map<std::string, std::string>& out) const;

    // Replace a present member or add one (its name joins the list).
    void SetBool(const std::string& name, bool value);
    void SetString(const std::string& name, const std::string& value);
    void SetInt(const std::string& name, int value);
    void SetInt64(const std::string& name, long long value);
    void SetElement(const std::string& name, json::UnknownElement value);

    // The document as compact JSON text.
    [[nodiscard]] std::string Write() const;

private:
    void RebuildNames();

    json::Object m_object;
    std::vector<std::string> m_names;
};

// A body into data: the document is cleared; an empty body is an empty object; any
// other body must be one JSON object (strict), else false with an empty document.
[[nodiscard]] bool ParseJson(const char* body, std::size_t length, ParsedData& data);
[[nodiscard]] inline bool ParseJson(std::string_view body, ParsedData& data)
{
    return ParseJson(body.data(), body.size(), data);
}

// The same reading rules on any object (sections of a reply).
namespace Read
{
[[nodiscard]] bool String(const json::Object& object, const std::string& name, std::string& out);
[[nodiscard]] bool Bool(const json::Object& object, const std::string& name, bool& out);
[[nodiscard]] bool Int(const json::Object& object, const std::string& name, int& out);
[[nodiscard]] bool Int64(const json::Object& object, const std::string& name, long long& out);
[[nodiscard]] bool Double(const json::Object& object, const std::string& name, double& out);
[[nodiscard]] bool StringArray(const json::Object& object, const std::string& name, std::vector<std::string>& out);
[[nodiscard]] bool DoubleArray(const json::Object& object, const std::string& name, std::vector<double>& out);
[[nodiscard]] bool Int64Array(const json::Object& object, const std::string& name, std::vector<long long>& out);
[[nodiscard]] bool StringMap(const json::Object& object, const std::string& name,
                             std::map<std::string, std::string>& out);
// A number truncated toward zero into 64 bits; false for NaN and numbers outside it.
[[nodiscard]] bool NumberToInt64(double value, long long& out);
} // namespace Read
} // namespace Agent
