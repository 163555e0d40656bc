// The program's embedded analytics data: any bytes are read without a crash, and the
// record agrees with the rule in plain terms: text that is no JSON object gives an empty
// record; expired data keeps no text and gives no values; otherwise the text is kept
// whole and every value comes from a string member of that name.
#include "bootstrap/statemachine/Bootstrap.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::int64_t now = 0;
    if (size >= sizeof now)
    {
        std::memcpy(&now, data, sizeof now);
        data += sizeof now;
        size -= sizeof now;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Bootstrapper::EmbeddedData record = Bootstrapper::Bootstrap::ReadEmbeddedData(text, now);
    if (!record.parsed && (record.expired || !record.text.empty() || !record.strings.empty()))
    {
        __builtin_trap();
    }
    if (record.expired && (!record.text.empty() || !Bootstrapper::Bootstrap::GetEmbeddedValue(record, "session").empty()))
    {
        __builtin_trap();
    }
    if (record.parsed && !record.expired && record.text != text)
    {
        __builtin_trap();
    }
    for (const auto& [name, value] : record.strings)
    {
        if (!record.expired && Bootstrapper::Bootstrap::GetEmbeddedValue(record, name) != value)
        {
            __builtin_trap();
        }
    }
    return 0;
}
