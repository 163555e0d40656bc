// The numbered logs' settings and file names: a sequence of settings and reads on any
// log number is run against a model of the table (an unset value takes log 0's), and
// names are expanded as the model says (the log's directory, the name's folders, the
// percent sequences from the run's start) or refused when they do not fit. No file is
// opened: only the settings and the expansion are used.
#include "core/log/CoreLogFile.h"
#include "core/log/NumberedLog.h"
#include "core/time/Time.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
// Empty or zero means unset for the mode and the two times, and the value then comes from log 0.
// The directory needs an optional because an empty directory is a valid setting of its own, while
// an empty mode is refused by ValidMode.
struct ModelSettings
{
    std::string mode;                     // empty: unset
    std::optional<std::string> directory; // unset: log 0's
    bool disabled = false;
    bool noTimePrefix = false;
    int maxOpenMs = 0;
    int idleMs = 0;
};

// This outlives a single input, like the facility's own table. Entries are put back to unset by
// Reset but never removed, so g_logCount only grows.
std::vector<ModelSettings> g_model; // by log number, as far as the facility has entries
int g_logCount = 0;

char* NoHeader()
{
    return nullptr;
}

bool Valid(int log)
{
    return log >= 0 && log <= Log::kMaxLog;
}

// A call on a valid log makes sure its entry exists.
void Touch(int log)
{
    if (Valid(log))
    {
        // Using log 7 brings entries 0 to 7 into being, so the count is the highest number used
        // plus one.
        g_logCount = std::max(g_logCount, log + 1);
        if (g_model.size() < static_cast<std::size_t>(g_logCount))
        {
            g_model.resize(static_cast<std::size_t>(g_logCount));
        }
    }
}

// After the first letter, "b" and "+" may come in any order and number. Reading alone is refused:
// "r" and "rb" fail, "r+" and "rb+" pass. The length must leave room for the terminator.
bool ValidMode(const std::string& mode)
{
    if (mode.empty() || mode.size() >= Log::kModeBytes || std::strchr("awr", mode[0]) == nullptr)
    {
        return false;
    }
    bool plus = false;
    for (std::size_t i = 1; i < mode.size(); ++i)
    {
        if (mode[i] != 'b' && mode[i] != '+')
        {
            return false;
        }
        plus = plus || mode[i] == '+';
    }
    return mode[0] != 'r' || plus;
}

std::string SlashesForward(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

const ModelSettings& Own(int log)
{
    return g_model[static_cast<std::size_t>(log)];
}

// A directory set to the empty string still counts as set and hides log 0's.
std::optional<std::string> DirectoryOf(int log)
{
    return Own(log).directory ? Own(log).directory : Own(0).directory;
}

void CheckGetters(int log)
{
    char buffer[Log::kPathBytes + 8];
    const u32 size = sizeof buffer;
    // The first two reads happen before Touch because getters create the entry too. Both write
    // into the same buffer, the directory one byte further in, so the mode text is overwritten and
    // has to be read again below.
    const bool modeRead = Log::GetMode(log, buffer, size);
    const bool directoryRead = Log::GetDirectory(log, buffer + 1, size - 1) ;
    Touch(log);
    if (!Valid(log))
    {
        FUZZ_CHECK(!modeRead && !directoryRead && !Log::IsEnabled(log) && Log::GetMaxOpenTime(log) == 0);
        return;
    }
    FUZZ_CHECK(directoryRead && std::string(buffer + 1) == DirectoryOf(log).value_or(""));
    FUZZ_CHECK(Log::GetMode(log, buffer, size));
    const std::string mode = !Own(log).mode.empty() ? Own(log).mode : !Own(0).mode.empty() ? Own(0).mode : "a";
    FUZZ_CHECK(mode == buffer);
    // A buffer the text does not fit is refused.
    FUZZ_CHECK(!Log::GetMode(log, buffer, static_cast<u32>(mode.size())));
    // Zero is the only unset value here, so a negative time also counts as the log's own.
    FUZZ_CHECK(Log::GetMaxOpenTime(log) == (Own(log).maxOpenMs != 0 ? Own(log).maxOpenMs : Own(0).maxOpenMs));
    FUZZ_CHECK(Log::GetIdleTime(log) == (Own(log).idleMs != 0 ? Own(log).idleMs : Own(0).idleMs));
    // The two switches are combined with log 0's, not replaced by them: once log 0 is disabled, no
    // other log can be enabled.
    FUZZ_CHECK(Log::IsEnabled(log) == !(Own(log).disabled || Own(0).disabled));
    FUZZ_CHECK(Log::HasTimePrefix(log) == !(Own(log).noTimePrefix || Own(0).noTimePrefix));
    FUZZ_CHECK(Log::GetLogCount() == g_logCount);
}

std::string TwoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The file-name part with %Y (yymmdd), %T (yymmdd-hhmmss) and %% expanded from the
// run's start; any other percent sequence is dropped.
std::string ExpandPercents(const std::string& part)
{
    Time::CalendarTime start{};
    Time::ToCalendar(Log::GetStartTime(), &start);
    // The second remainder keeps the year at two digits when it is negative: -5 gives 95.
    const std::string date = TwoDigits(((start.year % 100) + 100) % 100) + TwoDigits(start.month) + TwoDigits(start.day);
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i)
    {
        if (part[i] != '%')
        {
            out += part[i];
            continue;
        }
        const char next = i + 1 < part.size() ? part[i + 1] : '\0';
        if (next == 'Y')
        {
            out += date;
        }
        else if (next == 'T')
        {
            out += date + "-" + TwoDigits(start.hour) + TwoDigits(start.minute) + TwoDigits(start.second);
        }
        else if (next == '%')
        {
            out += '%';
        }
        // The character after the percent sign is consumed whether it is known or not, so "%%Y"
        // yields "%Y" and not a percent sign followed by the date. A lone percent sign at the end
        // adds nothing.
        ++i;
    }
    return out;
}

// The heap buffer has exactly the size passed in, so a write past it leaves the allocation, where
// a memory checker can notice it. Size 0 goes with a null pointer and must be refused.
void CheckExpand(int log, const std::string& name, u32 size)
{
    auto buffer = std::make_unique<char[]>(size == 0 ? 1 : size);
    const bool expanded = Log::ExpandFileName(log, name.c_str(), size == 0 ? nullptr : buffer.get(), size);
    // The call creates the entry even when it refuses the name, so Touch comes before the early
    // return. It also makes the Own calls below valid.
    Touch(log);
    if (!Valid(log) || size == 0 || name.size() >= Log::kPathBytes)
    {
        FUZZ_CHECK(!expanded);
        return;
    }
    const std::string copy = SlashesForward(name);
    const std::size_t slash = copy.rfind('/');
    const std::size_t folderLength = slash == std::string::npos ? 0 : slash + 1;
    const bool absolute = folderLength > 0 && copy[0] == '/';
    std::string base;
    if (!absolute)
    {
        // Log 0 is treated as having no directory of its own here, otherwise an entry could be
        // joined with itself.
        const std::optional<std::string> own = log != 0 ? Own(log).directory : std::nullopt;
        const std::optional<std::string> first = Own(0).directory;
        const auto isAbsolute = [](const std::optional<std::string>& d) { return d && !d->empty() && d->front() == '/'; };
        if (!own)
        {
            base = first.value_or("");
        }
        else if (!isAbsolute(own) && isAbsolute(first))
        {
            base = *first + *own;
        }
        else
        {
            base = *own;
        }
    }
    // The parts are joined without adding a slash, so directory "logs" and name "run" give
    // "logsrun". Percent sequences in the folder part are kept as they are; only the last
    // component is expanded.
    const std::string whole = base + copy.substr(0, folderLength) + ExpandPercents(copy.substr(folderLength));
    // The strict comparison leaves room for the terminator: a result of 9 characters needs a
    // buffer of 10.
    FUZZ_CHECK(expanded == (whole.size() < size));
    if (expanded)
    {
        FUZZ_CHECK(whole == buffer.get());
    }
}

// Every entry the model knows back to unset, so that each input starts alike.
void Reset()
{
    for (std::size_t log = 0; log < g_model.size(); ++log)
    {
        const ModelSettings& own = g_model[log];
        // The logs that exist from the start are reset even if the model shows them unset. On the
        // first call the model is still blank while the facility holds its defaults, such as log
        // 1's open time of 1.
        if (own.mode.empty() && !own.directory && !own.disabled && !own.noTimePrefix && own.maxOpenMs == 0 &&
            own.idleMs == 0 && log >= Log::kDefaultLogCount)
        {
            continue; // unset already
        }
        const int number = static_cast<int>(log);
        // The cast selects the text overload of SetOption, which a bare nullptr would not do
        // clearly beside the header callback one.
        FUZZ_CHECK(Log::SetOption(number, Log::LOG_OPTION_MODE, static_cast<const char*>(nullptr)));
        FUZZ_CHECK(Log::SetOption(number, Log::LOG_OPTION_DIRECTORY, static_cast<const char*>(nullptr)));
        for (const Log::LogOption option : {Log::LOG_OPTION_DISABLED, Log::LOG_OPTION_NO_TIME_PREFIX,
                                            Log::LOG_OPTION_MAX_OPEN_MS, Log::LOG_OPTION_IDLE_MS})
        {
            FUZZ_CHECK(Log::SetOption(number, option, 0));
        }
        g_model[log] = ModelSettings{};
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The defaults, once, before any input changes them: log 0's limits and mode, logs
    // 1 and 2 closing at once, log 3 disabled.
    FUZZ_CHECK(Log::GetMaxOpenTime(0) == 30'000 && Log::GetIdleTime(0) == 15'000);
    FUZZ_CHECK(Log::GetMaxOpenTime(1) == 1 && Log::GetMaxOpenTime(2) == 1 && Log::GetMaxOpenTime(4) == 30'000);
    FUZZ_CHECK(!Log::IsEnabled(3) && Log::IsEnabled(0) && Log::IsEnabled(4));
    char mode[8];
    FUZZ_CHECK(Log::GetMode(5, mode, sizeof mode) && std::strcmp(mode, "a") == 0);
    g_logCount = Log::GetLogCount();
    FUZZ_CHECK(g_logCount == Log::kDefaultLogCount);
    g_model.resize(static_cast<std::size_t>(g_logCount));
    // This clears the defaults just checked, so that the blank model and the facility agree before
    // the first input.
    Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reset();
    Fuzz::Input input(data, size);
    while (!input.Empty())
    {
        const u8 op = input.Byte();
        // Mostly the first logs, where the fallbacks to log 0 show; now and then any number.
        const u8 pick = input.Byte();
        // With the top bit set, the number ranges from a little below 0 to a little above kMaxLog,
        // so invalid logs on both sides are tried as well. Otherwise it is 0 to 7.
        const int log = (pick & 0x80) != 0 ? static_cast<int>(input.Below(Log::kMaxLog + 8)) - 4 : pick % 8;
        const bool valid = Valid(log);
        switch (op % 8)
        {
        case 0:
        case 1:
        {
            const bool mode = op % 8 == 0;
            // This bit lies outside op % 8, so either text option can be given null. The field is
            // read from the input in both cases.
            const bool null = (op & 0x10) != 0;
            const std::string text = input.Field();
            const bool set = Log::SetOption(log, mode ? Log::LOG_OPTION_MODE : Log::LOG_OPTION_DIRECTORY,
                                            null ? nullptr : text.c_str());
            Touch(log);
            // Null unsets the option and is accepted on any valid log. An empty text is accepted
            // as a directory but not as a mode.
            const bool accepted = valid && (null || (mode ? ValidMode(text) : text.size() < Log::kPathBytes));
            FUZZ_CHECK(set == accepted);
            if (accepted)
            {
                ModelSettings& own = g_model[static_cast<std::size_t>(log)];
                if (mode)
                {
                    own.mode = null ? "" : text;
                }
                else
                {
                    own.directory = null ? std::nullopt : std::optional<std::string>(SlashesForward(text));
                }
            }
            break;
        }
        case 2:
        {
            const auto option = static_cast<Log::LogOption>(input.Below(10));
            // Shifting by 0 to 31 bits yields small values as well as large ones. Unshifted, a set
            // top bit makes the value negative.
            const int value = static_cast<int>(input.U32() >> (input.Byte() % 32));
            const bool set = Log::SetOption(log, option, value);
            Touch(log);
            const bool intOption = option == Log::LOG_OPTION_DISABLED || option == Log::LOG_OPTION_NO_TIME_PREFIX ||
                                   option == Log::LOG_OPTION_MAX_OPEN_MS || option == Log::LOG_OPTION_IDLE_MS;
            FUZZ_CHECK(set == (valid && intOption));
            if (set)
            {
                ModelSettings& own = g_model[static_cast<std::size_t>(log)];
                if (option == Log::LOG_OPTION_DISABLED)
                {
                    own.disabled = value != 0;
                }
                else if (option == Log::LOG_OPTION_NO_TIME_PREFIX)
                {
                    own.noTimePrefix = value != 0;
                }
                else if (option == Log::LOG_OPTION_MAX_OPEN_MS)
                {
                    own.maxOpenMs = value;
                }
                else
                {
                    own.idleMs = value;
                }
            }
            break;
        }
        case 3:
        {
            const auto option = static_cast<Log::LogOption>(input.Below(10));
            // Both a real callback and null must be accepted for the two header options and
            // refused for all others.
            const bool set = Log::SetOption(log, option, (input.Byte() & 1) != 0 ? NoHeader : nullptr);
            Touch(log);
            FUZZ_CHECK(set == (valid && (option == Log::LOG_OPTION_START_HEADER || option == Log::LOG_OPTION_DAY_HEADER)));
            break;
        }
        case 4:
        {
            // A text option set through the other kinds is refused.
            const auto option = static_cast<Log::LogOption>(input.Below(8));
            if (option != Log::LOG_OPTION_MODE && option != Log::LOG_OPTION_DIRECTORY)
            {
                FUZZ_CHECK(!Log::SetOption(log, option, "a"));
                // A refused call still creates the entry of a valid log. Touch stays inside the
                // branch because the other options make no call here.
                Touch(log);
            }
            break;
        }
        default:
        {
            const u32 bufferSize = input.Below(300);
            CheckExpand(log, input.Field(), bufferSize);
            break;
        }
        }
        // Log 0 is checked after every step as well, since a change meant for another log must not
        // alter the values the rest fall back to.
        CheckGetters(log);
        CheckGetters(0);
    }
    return 0;
}
