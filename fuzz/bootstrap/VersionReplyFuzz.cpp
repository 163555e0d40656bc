// Patch-service replies. The first byte picks the mode:
// - even: the rest is a reply as it stands; it parses or fails cleanly, and whatever it
//   names is one of the requested records;
// - odd: the rest describes records (program, component, attribute order, value), which
//   the target writes as XML itself (escaping values with entity and character
//   references, so the parser hands values over in pieces); the parser must find exactly
//   what the matching rule in plain code below finds, and the value split must agree
//   with a plain split.
#include "bootstrap/versionquery/ComponentListParser.h"
#include "bootstrap/versionquery/VersionReplyParser.h"
#include "bootstrap/versionquery/Versioner.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
using Bootstrapper::FourCC;
using Bootstrapper::VersionRecord;

const char* const kPrograms[] = {"Agnt", "agnt", "Gme1", ""};
const char* const kComponents[] = {"cdn", "Mac", "Win", "mac"};

std::vector<VersionRecord> Requested()
{
    return {VersionRecord(FourCC("Agnt"), FourCC('c', 'd', 'n', '\0'), "", "1"),
            VersionRecord(FourCC("Agnt"), FourCC("Mac"), "", "1")};
}

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

std::string Escape(const std::string& value, std::uint8_t style)
{
    std::string out;
    for (const char c : value)
    {
        if (c == '&' || c == '<' || c == '>' || (style & 1 && c == ';'))
        {
            char reference[8];
            std::snprintf(reference, sizeof reference, "&#%d;", c);
            out += reference;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

// The plain split: leading blanks skipped, cut at ';', blanks after each ';' skipped.
std::vector<std::string> PlainSplit(const std::string& text)
{
    std::vector<std::string> values(1);
    bool skipping = true;
    for (const char c : text)
    {
        if (skipping && (c == ' ' || c == '\t'))
        {
            continue;
        }
        skipping = false;
        if (c == ';')
        {
            values.emplace_back();
            skipping = true;
            continue;
        }
        values.back() += c;
    }
    return values;
}

void RawMode(const std::string& text)
{
    Bootstrapper::VersionReplyParser parser(Requested());
    (void)parser.Parse(text);
    Check(parser.Results().size() <= 2);
    for (const auto& [record, value] : parser.Results())
    {
        Check(record.program.ToString() == "Agnt");
        Check(record.component.ToString() == "cdn" || record.component.ToString() == "Mac");
    }
    std::vector<VersionRecord> components;
    (void)Bootstrapper::ParseComponentList(components, "label", text);
}

void ModelMode(const std::uint8_t* data, std::size_t size)
{
    std::string xml = "<version program=\"CLNT\">";
    std::map<std::string, std::string> expected; // by component, the first match of Agnt records
    std::size_t at = 0;
    while (at + 2 <= size)
    {
        const std::uint8_t shape = data[at++];
        const std::size_t length = data[at++] % 24;
        const std::string program = kPrograms[shape & 3];
        const std::string component = kComponents[(shape >> 2) & 3];
        const bool componentFirst = shape & 16;
        const bool withProgram = !(shape & 32);
        std::string value;
        for (std::size_t i = 0; i < length && at < size; ++i)
        {
            value += static_cast<char>(0x20 + data[at++] % 95); // printable ASCII, no line breaks
        }
        std::string attributes;
        const std::string programAttribute = withProgram ? " program=\"" + program + "\"" : "";
        const std::string componentAttribute = " component=\"" + component + "\"";
        attributes = componentFirst ? componentAttribute + programAttribute : programAttribute + componentAttribute;
        xml += "<record" + attributes + ">" + Escape(value, shape >> 6) + "</record>";

        const bool matches = withProgram && !componentFirst && program == "Agnt" &&
                             (component == "cdn" || component == "Mac");
        if (matches && !expected.count(component))
        {
            expected[component] = value;
        }
    }
    xml += "</version>";

    Bootstrapper::VersionReplyParser parser(Requested());
    Check(parser.Parse(xml));
    std::map<std::string, std::string> found;
    for (const auto& [record, value] : parser.Results())
    {
        found[record.component.ToString()] = value;
        Check(Bootstrapper::SplitVersionValues(value) == PlainSplit(value));
    }
    Check(found == expected);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    if (data[0] & 1)
    {
        ModelMode(data + 1, size - 1);
    }
    else
    {
        RawMode(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
