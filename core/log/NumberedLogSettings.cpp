// The numbered logs' per-log settings: the table, its defaults, the options and the
// getters. An unset value (zero, null, empty) takes log 0's.
#include "core/log/NumberedLogDetail.h"

#include "core/file/AppPaths.h"
#include "core/text/String.h"

#include <cstdlib>
#include <cstring>

namespace Halvorne::Log
{
namespace Detail
{
namespace
{
// Keeps a growable array of per-log settings that writers change through one locked path and that
// the opening, closing and naming code reads. The first ReserveLogs call builds the array, later
// ones extend it, and FreeSettings empties it so that a further call would build the defaults
// anew. Public setters and getters wrap their work in Acquire and Release, while the Detail
// functions expect the lock held already. Pointers they return lead into the shared table, so they
// must not be used after Release.
constexpr int kDefaultMaxOpenMs = 30'000;
constexpr int kDefaultIdleMs = 15'000;
constexpr const char* kDefaultMode = "a";

// A malloc'd copy with every '\' turned into '/'; null when it does not fit a path or
// memory runs out.
char* CopyDirectory(const char* text)
{
    const u32 length = String::Length(text);
    // Equal length is refused too, because the terminator needs a byte of its own.
    if (length >= kPathBytes)
    {
        return nullptr;
    }
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
    {
        return nullptr;
    }
    // Runs to length inclusive so that the terminator is copied as well.
    for (u32 i = 0; i <= length; ++i)
    {
        copy[i] = text[i] == '\\' ? '/' : text[i];
    }
    return copy;
}

// Log 0's defaults and the copies of it that logs 1 to 4 start with.
bool CreateTable(State& state)
{
    auto* table = static_cast<Settings*>(std::calloc(kDefaultLogCount, sizeof(Settings)));
    if (table == nullptr)
    {
        return false;
    }
    Settings& base = table[0];
    (void)String::Copy(base.mode, kDefaultMode, sizeof base.mode);
    base.startHeader = MakeStartHeader;
    base.dayHeader = MakeDayHeader;
    base.maxOpenMs = kDefaultMaxOpenMs;
    base.idleMs = kDefaultIdleMs;
    char appDirectory[kPathBytes];
    if (Process::GetAppDirectory(appDirectory, sizeof appDirectory))
    {
        base.directory = CopyDirectory(appDirectory);
    }
    for (int log = 1; log <= 4; ++log)
    {
        Settings& copy = table[log];
        // Logs 1 to 4 get values of their own here, so a later change to log 0's mode, headers or
        // times does not reach them. Only entries left at zero follow log 0.
        copy = base;
        // The struct copy above aliased log 0's pointer. Each entry needs its own block, since
        // FreeSettings and the directory option free it per entry. If the copy fails, null simply
        // means log 0's directory.
        copy.directory = base.directory != nullptr ? CopyDirectory(base.directory) : nullptr;
    }
    // CloseIdleFiles closes on strictly more than the limit: a file opened at tick 100 stays open
    // in a pass at 101 and is closed by one at 102.
    table[1].maxOpenMs = 1;
    table[2].maxOpenMs = 1;
    table[3].disabled = true;
    state.settings = table;
    state.logCount = kDefaultLogCount;
    return true;
}

const Settings* Base()
{
    return Entry(0);
}

Settings* MutableEntry(int log)
{
    State& state = GetState();
    // With no table logCount is 0, so the null settings pointer is never indexed.
    return log >= 0 && log < state.logCount ? &state.settings[log] : nullptr;
}

// The option of a log, which the caller has acquired; null when it cannot be set.
template <typename Apply>
bool Change(int log, Apply apply)
{
    if (!Acquire(log))
    {
        return false;
    }
    // The entry is dereferenced unchecked, so it must exist once Acquire has succeeded.
    const bool changed = apply(*MutableEntry(log));
    Release();
    return changed;
}
} // namespace

bool ReserveLogs(int log)
{
    State& state = GetState();
    if (state.settings == nullptr && !CreateTable(state))
    {
        return false;
    }
    if (log < state.logCount)
    {
        return true;
    }
    const int count = log + 1 > kDefaultLogCount ? log + 1 : kDefaultLogCount;
    // realloc may move the table, which makes earlier Entry pointers stale. The directory texts
    // are separate blocks and stay where they are. On failure the old table remains in use.
    auto* grown =
        static_cast<Settings*>(std::realloc(state.settings, sizeof(Settings) * static_cast<u64>(count)));
    if (grown == nullptr)
    {
        return false;
    }
    // Zeroed entries count as unset, so new logs read log 0's values until an option is set.
    std::memset(grown + state.logCount, 0, sizeof(Settings) * static_cast<u64>(count - state.logCount));
    state.settings = grown;
    state.logCount = count;
    return true;
}

void FreeSettings()
{
    State& state = GetState();
    for (int log = 0; log < state.logCount; ++log)
    {
        std::free(state.settings[log].directory);
    }
    std::free(state.settings);
    state.settings = nullptr;
    // A zero count makes Entry return null for every log, and the getters then fall back to their
    // built-in results.
    state.logCount = 0;
}

const Settings* Entry(int log)
{
    return MutableEntry(log);
}

const char* ModeOf(int log)
{
    const Settings* own = Entry(log);
    if (own != nullptr && own->mode[0] != '\0')
    {
        return own->mode;
    }
    const Settings* base = Base();
    // The built-in mode covers both a missing table and an empty mode in log 0.
    return base != nullptr && base->mode[0] != '\0' ? base->mode : kDefaultMode;
}

HeaderFunction StartHeaderOf(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    return own != nullptr && own->startHeader != nullptr ? own->startHeader
                                                         : (base != nullptr ? base->startHeader : nullptr);
}

HeaderFunction DayHeaderOf(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    return own != nullptr && own->dayHeader != nullptr ? own->dayHeader
                                                       : (base != nullptr ? base->dayHeader : nullptr);
}

bool IsEnabledLocked(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    // Flags combine instead of overriding: disabling log 0 disables every log, and clearing a
    // log's own flag cannot undo that.
    return !(own != nullptr && own->disabled) && !(base != nullptr && base->disabled);
}

bool HasTimePrefixLocked(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    return !(own != nullptr && own->noTimePrefix) && !(base != nullptr && base->noTimePrefix);
}

int MaxOpenMsOf(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    // Zero means unset only for logs other than 0. If log 0 holds 30000, a log with 0 gets 30000
    // and one with 1 keeps 1; a zero in log 0 itself is returned as it is.
    return own != nullptr && own->maxOpenMs != 0 ? own->maxOpenMs : (base != nullptr ? base->maxOpenMs : 0);
}

int IdleMsOf(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    return own != nullptr && own->idleMs != 0 ? own->idleMs : (base != nullptr ? base->idleMs : 0);
}

const char* DirectoryOf(int log)
{
    const Settings* own = Entry(log);
    const Settings* base = Base();
    return own != nullptr && own->directory != nullptr ? own->directory
                                                       : (base != nullptr ? base->directory : nullptr);
}
} // namespace Detail

using namespace Detail;

// The value's type picks the overload, and each accepts only its own options: a mode passed as a
// number returns false.
bool SetOption(int log, LogOption option, int value)
{
    switch (option)
    {
    case LOG_OPTION_DISABLED:
        return Change(log,
                      [value](Settings& entry)
                      {
                          entry.disabled = value != 0;
                          return true;
                      });
    case LOG_OPTION_NO_TIME_PREFIX:
        return Change(log,
                      [value](Settings& entry)
                      {
                          entry.noTimePrefix = value != 0;
                          return true;
                      });
    case LOG_OPTION_MAX_OPEN_MS:
        return Change(log,
                      [value](Settings& entry)
                      {
                          // Zero hands the log back to log 0's limit. A negative value keeps files
                          // open, because CloseIdleFiles compares unsigned: -1 becomes 4294967295.
                          entry.maxOpenMs = value;
                          return true;
                      });
    case LOG_OPTION_IDLE_MS:
        return Change(log,
                      [value](Settings& entry)
                      {
                          entry.idleMs = value;
                          return true;
                      });
    default:
        return false;
    }
}

bool SetOption(int log, LogOption option, const char* text)
{
    if (option == LOG_OPTION_MODE)
    {
        LogFileMode mode;
        // Checked before the lock is taken, so a mode that does not parse leaves the entry
        // unchanged. The parsed result itself is not used.
        if (text != nullptr && (String::Length(text) >= kModeBytes || !ParseLogFileMode(text, &mode)))
        {
            return false;
        }
        return Change(log,
                      [text](Settings& entry)
                      {
                          (void)String::Copy(entry.mode, text, sizeof entry.mode);
                          return true;
                      });
    }
    if (option == LOG_OPTION_DIRECTORY)
    {
        return Change(log,
                      [text](Settings& entry)
                      {
                          char* copy = nullptr;
                          // The copy is made before the old text is freed, so a failure keeps the
                          // previous directory. Null text clears the entry, which then follows log
                          // 0.
                          if (text != nullptr && (copy = CopyDirectory(text)) == nullptr)
                          {
                              return false;
                          }
                          std::free(entry.directory);
                          // The entry owns the copy. A file that is already open keeps its path,
                          // since OpenLogFile expands the name only when it opens.
                          entry.directory = copy;
                          return true;
                      });
    }
    return false;
}

bool SetOption(int log, LogOption option, HeaderFunction function)
{
    switch (option)
    {
    case LOG_OPTION_START_HEADER:
        return Change(log,
                      [function](Settings& entry)
                      {
                          // Null returns the log to log 0's header; in log 0 it means no header
                          // for logs without their own. The function must return malloc'd text, as
                          // WriteHeader frees it.
                          entry.startHeader = function;
                          return true;
                      });
    case LOG_OPTION_DAY_HEADER:
        return Change(log,
                      [function](Settings& entry)
                      {
                          entry.dayHeader = function;
                          return true;
                      });
    default:
        return false;
    }
}

bool GetMode(int log, char* buffer, u32 size)
{
    // Arguments are tested first, so a refused call never holds the lock and owes no Release.
    if (buffer == nullptr || size == 0 || !Acquire(log))
    {
        return false;
    }
    const char* mode = ModeOf(log);
    // The terminator must fit as well: mode "a" needs a size of 2. Otherwise the buffer is left
    // untouched.
    const bool fits = String::Length(mode) < size;
    if (fits)
    {
        (void)String::Copy(buffer, mode, size);
    }
    Release();
    return fits;
}

int GetMaxOpenTime(int log)
{
    if (!Acquire(log))
    {
        return 0;
    }
    const int value = MaxOpenMsOf(log);
    Release();
    return value;
}

int GetIdleTime(int log)
{
    if (!Acquire(log))
    {
        return 0;
    }
    const int value = IdleMsOf(log);
    Release();
    return value;
}

bool GetDirectory(int log, char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0 || !Acquire(log))
    {
        return false;
    }
    // This is the stored text, not the joined path. With "/srv/app/" in log 0 and "net/" in this
    // log, files go below "/srv/app/net/" but "net/" is returned.
    const char* directory = DirectoryOf(log);
    const bool fits = String::Length(directory) < size;
    if (fits)
    {
        (void)String::Copy(buffer, directory, size);
    }
    Release();
    return fits;
}

bool IsEnabled(int log)
{
    if (!Acquire(log))
    {
        return false;
    }
    const bool enabled = IsEnabledLocked(log);
    Release();
    return enabled;
}

bool HasTimePrefix(int log)
{
    if (!Acquire(log))
    {
        return false;
    }
    const bool prefix = HasTimePrefixLocked(log);
    Release();
    return prefix;
}
} // namespace Halvorne::Log
