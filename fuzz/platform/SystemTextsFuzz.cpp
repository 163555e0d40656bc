// The readers of the system's own texts (/proc, /etc, uname): a process stat line is
// compared with a model of its fields, the TracerPid line with a plain reading, the
// processor flags with a word search; every other reader must take any text safely.
#include "fuzz/FuzzInput.h"
#include "platform/Debugger.h"
#include "platform/MachineInfo.h"
#include "platform/ProcessList.h"

#include <charconv>
#include <climits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Halvorne;

namespace
{
template <typename Number>
bool Whole(std::string_view text, Number* out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "pid (comm) state ppid ... starttime": starttime is the 22nd field of the line, the
// 20th after the name.
void CheckStat(std::string_view text)
{
    Platform::ProcessStat stat;
    const bool parsed = Platform::ParseProcessStat(text, &stat);
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind(')');
    bool expected = open != std::string_view::npos && close != std::string_view::npos && close >= open + 2;
    int pid = 0;
    expected = expected && Whole(text.substr(0, open), &pid) && pid > 0;
    if (!expected)
    {
        FUZZ_CHECK(!parsed);
        return;
    }
    // Space-separated fields, ended by the line's end.
    std::string_view rest = text.substr(close + 1);
    rest = rest.substr(0, rest.find('\n'));
    std::vector<std::string_view> fields;
    while (!rest.empty())
    {
        const std::size_t end = rest.find(' ');
        if (end != 0)
        {
            fields.push_back(rest.substr(0, end));
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    int parent = 0;
    std::uint64_t start = 0;
    expected = fields.size() >= 20 && fields[0].size() == 1 && Whole(fields[1], &parent) && Whole(fields[19], &start);
    FUZZ_CHECK(parsed == expected);
    if (parsed)
    {
        FUZZ_CHECK(stat.pid == pid && stat.command == text.substr(open + 2, close - open - 2));
        FUZZ_CHECK(stat.state == fields[0][0] && stat.parentPid == parent && stat.startTicks == start);
    }
}

void CheckTracer(std::string_view text)
{
    long expected = 0;
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (line.substr(0, 10) != "TracerPid:")
        {
            continue;
        }
        std::size_t i = 10;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        {
            ++i;
        }
        std::size_t digits = i;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        {
            ++digits;
        }
        long value = 0;
        if (digits > i && !Whole(line.substr(i, digits - i), &value))
        {
            value = 0; // out of range
        }
        expected = value;
        break;
    }
    const long parsed = Platform::ParseTracerPid(text);
    // The first TracerPid line decides; what follows its digits is not looked at.
    FUZZ_CHECK(parsed == expected);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckStat(text);
    CheckTracer(text);

    std::int64_t boot = 0;
    (void)Platform::ParseBootTime(text, &boot);
    (void)Platform::ParseMemTotal(text);
    (void)Platform::ParseKernelRelease(text);
    Platform::OsRelease release;
    Platform::ParseOsRelease(text, &release);

    Platform::ProcessorDescription processor;
    if (Platform::ParseProcessorDescription(text, &processor))
    {
        FUZZ_CHECK(processor.processorCount >= 1);
        FUZZ_CHECK(processor.coreCount >= 0 && processor.packageCount >= 0);
        // A flag is found exactly when it is one of the words (the kernel separates them
        // by single spaces).
        std::vector<std::string_view> words;
        std::string_view flags = processor.flags;
        while (!flags.empty())
        {
            const std::size_t end = flags.find(' ');
            if (end != 0)
            {
                words.push_back(flags.substr(0, end));
            }
            flags.remove_prefix(end == std::string_view::npos ? flags.size() : end + 1);
        }
        for (const std::string_view word : words)
        {
            FUZZ_CHECK(Platform::HasProcessorFlag(processor, word));
        }
        const std::string_view probe = words.empty() ? std::string_view("sse") : words[0].substr(0, words[0].size() / 2);
        bool listed = false;
        for (const std::string_view word : words)
        {
            listed = listed || word == probe;
        }
        FUZZ_CHECK(probe.empty() || Platform::HasProcessorFlag(processor, probe) == listed);
    }
    return 0;
}
