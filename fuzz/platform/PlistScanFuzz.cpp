// The key scan of a property list against the full reader: whenever both answer, they
// give the same values; the scan answers every list the reader reads that has no
// reference, comment, section or declaration; it never answers for a root that is no
// dictionary.
#include "fuzz/FuzzInput.h"
#include "platform/PlistScan.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace Halvorne::Platform;

// The depth of the deepest element, counting '<' that open tags.
int Nesting(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != '<')
        {
            continue;
        }
        if (text[i + 1] == '/')
        {
            --depth;
        }
        else if (text[i + 1] != '?')
        {
            deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

void Expect(const PlistField& field, const PlistValue* value)
{
    if (value == nullptr)
    {
        FUZZ_CHECK(field.kind == PLISTFIELD_ABSENT);
        return;
    }
    const PlistValue::Kind kind = value->GetKind();
    if (kind != PlistValue::KIND_STRING && kind != PlistValue::KIND_INTEGER)
    {
        FUZZ_CHECK(field.kind == PLISTFIELD_OTHER);
        return;
    }
    FUZZ_CHECK(field.kind == (kind == PlistValue::KIND_STRING ? PLISTFIELD_STRING : PLISTFIELD_INTEGER));
    const std::string& text = value->Text();
    FUZZ_CHECK(field.cut == (text.size() >= kPlistFieldBytes));
    FUZZ_CHECK(std::string(field.text) == text.substr(0, kPlistFieldBytes - 1));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PlistValue value;
    std::string error;
    const bool read = ReadPropertyList(text, value, error);

    // The keys asked: fixed ones and the first few the list holds.
    std::vector<std::string> keys{"CFBundleIdentifier", "CFBundleVersion", "a"};
    if (read && value.GetKind() == PlistValue::KIND_DICTIONARY)
    {
        for (std::size_t i = 0; i < value.Entries().size() && keys.size() < 8; ++i)
        {
            const std::string& key = value.Entries()[i].first;
            if (key.size() < 64 && key.find('\0') == std::string::npos &&
                std::find(keys.begin(), keys.end(), key) == keys.end())
            {
                keys.push_back(key);
            }
        }
    }
    std::vector<PlistField> fields(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        fields[i].key = keys[i].c_str();
    }
    const bool scanned = ScanPlistText(text.data(), text.size(), fields.data(), fields.size());
    if (!scanned)
    {
        for (const PlistField& field : fields)
        {
            FUZZ_CHECK(field.kind == PLISTFIELD_ABSENT);
        }
    }
    if (!read)
    {
        return 0;
    }
    if (value.GetKind() != PlistValue::KIND_DICTIONARY)
    {
        FUZZ_CHECK(!scanned);
        return 0;
    }
    if (text.find('&') == std::string::npos && text.find("<!") == std::string::npos && Nesting(text) < 60)
    {
        FUZZ_CHECK(scanned);
    }
    if (!scanned)
    {
        return 0;
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        Expect(fields[i], value.Find(keys[i]));
    }
    return 0;
}
