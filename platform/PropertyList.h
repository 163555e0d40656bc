#pragma once
// XML property lists (the Info.plist of a bundle, preferences files): a small value tree,
// read with expat and written back in the same form. Nesting is limited to
// kMaxPlistDepth on both sides, so neither reading nor writing recurses without bound.
// <date> and <data> keep their text as it stands.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Halvorne::Platform
{
constexpr int kMaxPlistDepth = 64;
// The largest property list read.
constexpr std::size_t kMaxPropertyListBytes = 16u << 20;

class PlistValue
{
public:
    enum Kind
    {
        KIND_STRING,
        KIND_INTEGER,
        KIND_REAL,
        KIND_BOOLEAN,
        KIND_DATE,
        KIND_DATA,
        KIND_ARRAY,
        KIND_DICTIONARY,
    };
    using Entry = std::pair<std::string, PlistValue>;

    PlistValue() : m_kind(KIND_DICTIONARY) {}
    [[nodiscard]] static PlistValue String(std::string text);
    [[nodiscard]] static PlistValue Integer(long long value);
    [[nodiscard]] static PlistValue Boolean(bool value);
    [[nodiscard]] static PlistValue Array();
    [[nodiscard]] static PlistValue Dictionary() { return PlistValue(); }
    // A value of a scalar kind with its text as written between the tags.
    [[nodiscard]] static PlistValue Scalar(Kind kind, std::string text);

    [[nodiscard]] Kind GetKind() const { return m_kind; }
    // The text of a scalar ("42" for an integer, "" for a boolean).
    [[nodiscard]] const std::string& Text() const { return m_text; }
    [[nodiscard]] bool BooleanValue() const { return m_boolean; }
    // Null unless this is a string.
    [[nodiscard]] const std::string* GetIfString() const { return m_kind == KIND_STRING ? &m_text : nullptr; }

    // Arrays.
    [[nodiscard]] const std::vector<PlistValue>& Items() const { return m_items; }
    void Append(PlistValue value) { m_items.push_back(std::move(value)); }

    // Dictionaries, in the order of the file; Find gives the first entry of a key.
    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    [[nodiscard]] const PlistValue* Find(const std::string& key) const;
    // Replaces the first entry of key, or appends one.
    void Set(const std::string& key, PlistValue value);

private:
    explicit PlistValue(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::string m_text;
    bool m_boolean = false;
    std::vector<PlistValue> m_items;
    std::vector<Entry> m_entries;
};

// A value read as a boolean: <true/>/<false/>, a number (non-zero is true) or a text
// whose first character is Y, y, T, t or a digit 1-9. False for arrays, dictionaries,
// dates and data.
[[nodiscard]] bool ReadPlistBoolean(const PlistValue& value, bool* out);

// Parses an XML property list; false with a reason for malformed XML, an unknown
// element, a dictionary whose keys and values do not alternate, or nesting beyond
// kMaxPlistDepth.
[[nodiscard]] bool ReadPropertyList(const std::string& xml, PlistValue& out, std::string& error);
// Reads the file (at most kMaxPropertyListBytes): only a regular file, opened without
// blocking (RegularOpen.h), and nothing while the run is root for another user.
[[nodiscard]] bool ReadPropertyListFile(const std::string& path, PlistValue& out, std::string& error);
// False when the value nests beyond kMaxPlistDepth.
[[nodiscard]] bool WritePropertyList(const PlistValue& value, std::string& out);
// Writes through a temporary file in the same folder and rename, so the previous file
// stays whole when anything fails. Mode 0644. False in an elevated run while it is root:
// property lists are the user's preferences, written once the run is that user.
[[nodiscard]] bool WritePropertyListFile(const std::string& path, const PlistValue& value);
} // namespace Halvorne::Platform
