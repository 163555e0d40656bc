// Positional formats of the bundle's texts (a translated text is outside input): any
// text formats without failing. Checked against the rule in plain terms: with markers
// that are no longer than their placeholders the result never grows, a text without
// '%' comes back unchanged, and without arguments the only change is that each "%%"
// (read left to right) becomes "%".
#include "gui/strings/PositionalFormat.h"

#include "fuzz/FuzzInput.h"

#include <string>
#include <vector>

namespace
{
std::string HalvePercents(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%')
        {
            ++i;
        }
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halvorne::Fuzz::Input input(data, size);
    const std::size_t count = input.Below(4);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < count; ++i)
    {
        arguments.push_back("<" + std::to_string(i + 1) + ">");
    }
    const std::string format = input.Rest();
    const std::string out = Bootstrapper::FormatPositional(format, arguments);
    FUZZ_CHECK(format.find('%') != std::string::npos || out == format);
    FUZZ_CHECK(!arguments.empty() || out == HalvePercents(format));
    // A placeholder "%N%" becomes a marker "<N>" of no more bytes.
    FUZZ_CHECK(out.size() <= format.size());
    return 0;
}
