#pragma once
// A checked view of the bytes of "Strings.bin" (layout in tools/strings-gen/StringsSource.h).
// Check() validates the whole table once: every count, offset and text lies inside the
// file with its terminator, the records' localization names exist, enUS is there and
// every alias leads to a language. A table that fails is used as no table at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Bootstrapper
{
struct LanguageRecord
{
    std::uint32_t block = 0; // the value block's offset
    std::string code;
    std::string region;
    bool decimalComma = false;
    std::uint8_t firstName = 0;
    std::uint8_t nameCount = 0;
    std::string displayName;
};

// The text at key index in record's value block; false when its offset or text does not
// lie inside bytes.
[[nodiscard]] bool ValueText(const std::string& bytes, const LanguageRecord& record, std::size_t index,
                             std::string& text);

struct StringsFile
{
    std::vector<LanguageRecord> languages;
    std::vector<std::pair<std::string, std::string>> aliases;
    std::vector<std::string> keys;              // by key index
    std::vector<std::string> localizationNames; // in area order
    std::vector<std::pair<std::string, std::vector<std::string>>> fonts;

    // Reads and checks bytes; false (and this left empty) when anything is out of place.
    [[nodiscard]] bool Read(const std::string& bytes, std::string& error);
};
} // namespace Bootstrapper
