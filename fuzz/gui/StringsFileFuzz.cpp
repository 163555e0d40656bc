// The string table's bytes (read from the bundle, so possibly damaged): any input is
// either refused, leaving the table empty with a reason, or accepted whole. An accepted
// table agrees with a plain reading of its header (key and language counts), has enUS,
// four-letter codes, aliases that lead to languages, localization names for every
// record's range, and every language's every text lies inside the bytes.
#include "gui/strings/StringsFile.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

std::uint32_t Little(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
    {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Bootstrapper::StringsFile file;
    std::string error;
    if (!file.Read(bytes, error))
    {
        Check(!error.empty());
        Check(file.languages.empty() && file.aliases.empty() && file.keys.empty() &&
              file.localizationNames.empty() && file.fonts.empty());
        return 0;
    }
    Check(bytes.size() >= 28);
    Check(file.keys.size() == Little(bytes, 20, 4));
    Check(file.languages.size() == Little(bytes, 24, 2));
    Check(file.aliases.size() == Little(bytes, 26, 2));
    std::set<std::string> codes;
    for (const Bootstrapper::LanguageRecord& record : file.languages)
    {
        Check(record.code.size() == 4);
        Check(static_cast<std::size_t>(record.firstName) + record.nameCount <= file.localizationNames.size());
        codes.insert(record.code);
        for (std::size_t k = 0; k < file.keys.size(); ++k)
        {
            std::string text;
            Check(Bootstrapper::ValueText(bytes, record, k, text));
        }
    }
    Check(codes.count("enUS") == 1);
    for (const auto& alias : file.aliases)
    {
        Check(codes.count(alias.second) == 1);
    }
    return 0;
}
