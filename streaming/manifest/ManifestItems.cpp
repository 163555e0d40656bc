// Keys and lines of the manifest items, number reading and the usage schedules.
#include "streaming/manifest/ManifestItems.h"

#include "core/text/String.h"

#include <climits>
#include <cstring>

namespace Halvorne::Streaming::Manifests
{
namespace
{
// A refused number leaves out as it was. The INT_MIN to INT_MAX range makes the narrowing cast
// lossless.
KeyResult Int(const std::string& value, int& out)
{
    i64 number = 0;
    if (!ParseNumber(value, INT_MIN, INT_MAX, number))
    {
        return KEY_REFUSED;
    }
    out = static_cast<int>(number);
    return KEY_ACCEPTED;
}

KeyResult Time(const std::string& value, u64& out)
{
    return ParseTimeOfDay(value, out) ? KEY_ACCEPTED : KEY_REFUSED;
}

KeyResult Text(const std::string& value, std::string& out)
{
    out = value;
    return KEY_ACCEPTED;
}

void Line(std::string& out, const char* key, const std::string& value)
{
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
}
} // namespace

bool IsKey(const std::string& key, const char* name)
{
    // Equal sizes turn the prefix comparison into one of the whole strings: "md5" does not match
    // "md5size".
    return key.size() == std::strlen(name) && String::EqualPrefixNoCase(key.c_str(), name, static_cast<u32>(key.size()));
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           String::EqualPrefixNoCase(text.c_str(), prefix.c_str(), static_cast<u32>(prefix.size()));
}

// Text without digits gives 0 and text after the digits is ignored: "12abc" reads as 12. out is
// written on success alone.
bool ParseNumber(const std::string& text, i64 low, i64 high, i64& out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // Magnitudes up to 2^63 so that INT64_MIN is readable.
    u64 magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const u64 digit = static_cast<u64>(text[i] - '0');
        // The first test keeps magnitude * 10 in the second from wrapping. At 922337203685477580 a
        // next digit 8 still fits and gives exactly 2^63, while a 9 is refused.
        if (magnitude > (u64{1} << 63) / 10 || magnitude * 10 > (u64{1} << 63) - digit)
        {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude > static_cast<u64>(INT64_MAX))
    {
        return false;
    }
    // Negating as unsigned avoids the signed overflow of INT64_MIN: 0 - 2^63 wraps to 2^63, whose
    // bits are INT64_MIN.
    const i64 value = negative ? static_cast<i64>(0 - magnitude) : static_cast<i64>(magnitude);
    if (value < low || value > high)
    {
        return false;
    }
    out = value;
    return true;
}

bool ParseTimeOfDay(const std::string& text, u64& out)
{
    const size_t colon = text.find(':');
    i64 hours = 0;
    i64 minutes = 0;
    // Without a colon substr(0, npos) is the whole text, so "8" means 8:00. "8:30" gives 510
    // minutes and ":30" gives 30, as an empty part reads as 0.
    if (!ParseNumber(text.substr(0, colon), 0, 24, hours))
    {
        return false;
    }
    if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), 0, 59, minutes))
    {
        return false;
    }
    // 24:00 is accepted as the end of the day, 1440 minutes; 24:01 is not.
    if (hours == 24 && minutes != 0)
    {
        return false;
    }
    out = static_cast<u64>(hours * 60 + minutes) * kNanosecondsPerMinute;
    return true;
}

KeyResult TransportItem::ParseKey(const std::string& key, const std::string& value)
{
    if (IsKey(key, "md5size"))
    {
        return Int(value, format.md5size);
    }
    if (IsKey(key, "splitsize"))
    {
        return Int(value, format.splitsize);
    }
    // ParseLine answers KEY_UNKNOWN by trying the line as a section, which is how the next item
    // gets opened.
    return KEY_UNKNOWN;
}

void TransportItem::Write(std::string& out) const
{
    Line(out, "transport", name);
    Line(out, "\tmd5size", std::to_string(format.md5size));
    Line(out, "\tsplitsize", std::to_string(format.splitsize));
}

KeyResult TimeslotItem::ParseKey(const std::string& key, const std::string& value)
{
    if (IsKey(key, "starttime"))
    {
        return Time(value, starttime);
    }
    if (IsKey(key, "endtime"))
    {
        return Time(value, endtime);
    }
    if (IsKey(key, "usage"))
    {
        return Int(value, usage);
    }
    return KEY_UNKNOWN;
}

KeyResult ServerItem::ParseKey(const std::string& key, const std::string& value)
{
    if (IsKey(key, "location"))
    {
        return Text(value, location);
    }
    if (IsKey(key, "timeslotid"))
    {
        timeslotIds.push_back(value);
        return KEY_ACCEPTED;
    }
    if (IsKey(key, "candeactivate"))
    {
        return Int(value, candeactivate);
    }
    if (IsKey(key, "maxretry"))
    {
        return Int(value, maxretry);
    }
    return KEY_UNKNOWN;
}

// timeslotIds, candeactivate and maxretry are not written, so an item read back from these lines
// has their defaults.
void ServerItem::Write(std::string& out) const
{
    Line(out, "server", name);
    Line(out, "\tlocation", location);
}

void ServerItem::AddTimeslot(const TimeslotItem& timeslot)
{
    const u64 start = timeslot.starttime;
    const u64 end = timeslot.endtime;
    // Equal times cover the whole day: one point at 0 replaces the earlier schedule. A timeslot
    // with neither time set lands here too, as both default to 0.
    if (start == end)
    {
        schedule.assign(1, UsagePoint{0, timeslot.usage});
    }
    else if (end >= start)
    {
        SetUsageFrom({start, timeslot.usage}, end);
    }
    else
    {
        // The window crosses midnight.
        SetUsageFrom({0, timeslot.usage}, end);
        // 22:00 to 6:00 at 50 on the default schedule: the first call gives 0:00 50 and 6:00 100,
        // this one adds 22:00 50 without an end point.
        SetUsageFrom({start, timeslot.usage}, 0);
    }
}

void ServerItem::SetUsageFrom(UsagePoint point, u64 end)
{
    size_t at = 0;
    // Stops at an equal time too, so an old point at the window's start ends up behind the new one
    // and is moved to the window's end below. The search needs ascending times.
    while (at < schedule.size() && schedule[at].time < point.time)
    {
        ++at;
    }
    if (at == schedule.size())
    {
        schedule.push_back(point);
        if (end != 0)
        {
            // 8:00 to 10:00 at 50 on the default schedule gives 0:00 100, 8:00 50, 10:00 100.
            schedule.push_back({end, 100});
        }
        return;
    }
    schedule.insert(schedule.begin() + static_cast<std::ptrdiff_t>(at), point);
    const size_t moved = at + 1;
    if (end == 0)
    {
        // No end: the new usage holds for the rest of the day.
        schedule.resize(moved);
        return;
    }
    // The point behind the new one now marks the window's end, and the loop folds later points up
    // to that end into it, keeping the last one's usage. With 0:00 100, 8:00 50, 10:00 100, a
    // window 6:00 to 10:00 at 20 moves the 8:00 point to 10:00, then takes over 100 from the old
    // 10:00 point: 0:00 100, 6:00 20, 10:00 100.
    schedule[moved].time = end;
    while (moved + 1 < schedule.size() && schedule[moved + 1].time <= end)
    {
        schedule[moved].usage = schedule[moved + 1].usage;
        schedule.erase(schedule.begin() + static_cast<std::ptrdiff_t>(moved + 1));
    }
}

int ServerItem::UsageAt(u64 timeOfDay) const
{
    if (!active)
    {
        return 0;
    }
    int usage = 0;
    for (const UsagePoint& point : schedule)
    {
        // Stopping at the first later point relies on the ascending order. A time equal to a
        // point's already gets that point's usage.
        if (point.time > timeOfDay)
        {
            break;
        }
        usage = point.usage;
    }
    return usage;
}

KeyResult ServerPathItem::ParseKey(const std::string& key, const std::string& value)
{
    return IsKey(key, "path") ? Text(value, path) : KEY_UNKNOWN;
}

void ServerPathItem::Write(std::string& out) const
{
    Line(out, "serverpath", name);
    Line(out, "\tpath", path);
}

KeyResult ParameterItem::ParseKey(const std::string& key, const std::string& text)
{
    return IsKey(key, "value") ? Text(text, value) : KEY_UNKNOWN;
}

KeyResult FileItem::ParseKey(const std::string& key, const std::string& value)
{
    if (IsKey(key, "name"))
    {
        return Text(value, remoteName);
    }
    if (IsKey(key, "path"))
    {
        return Text(value, remotePathName);
    }
    if (IsKey(key, "transportitem"))
    {
        return Text(value, transportName);
    }
    if (IsKey(key, "size"))
    {
        i64 number = 0;
        if (!ParseNumber(value, 0, static_cast<i64>(Transport::kMaxStreamedFileSize), number))
        {
            return KEY_REFUSED;
        }
        size = number;
        return KEY_ACCEPTED;
    }
    if (IsKey(key, "flags"))
    {
        return Int(value, flags);
    }
    if (IsKey(key, "fileversion"))
    {
        return Int(value, fileversion);
    }
    if (IsKey(key, "priority"))
    {
        return Int(value, priority);
    }
    if (IsKey(key, "validserver"))
    {
        validServers.push_back(value);
        return KEY_ACCEPTED;
    }
    if (IsKey(key, "tag"))
    {
        tags.push_back(value);
        return KEY_ACCEPTED;
    }
    return KEY_UNKNOWN;
}

void FileItem::Write(std::string& out) const
{
    // Without a size the section line is left out as well, so the file does not appear in the
    // written manifest.
    if (size <= 0)
    {
        return;
    }
    Line(out, "file", name);
    Line(out, "\tname", remoteName);
    Line(out, "\tsize", std::to_string(size));
    Line(out, "\tfileversion", std::to_string(fileversion));
    Line(out, "\tflags", std::to_string(flags));
    // The server path item's name, so that the copy resolves as the original did.
    Line(out, "\tpath", remotePathName);
    if (!transportName.empty())
    {
        Line(out, "\ttransportitem", transportName);
    }
    // -1 stands for a priority that was not given; leaving the line out keeps it at -1 when the
    // manifest is read again.
    if (priority >= 0)
    {
        Line(out, "\tpriority", std::to_string(priority));
    }
    for (const std::string& tag : tags)
    {
        Line(out, "\ttag", tag);
    }
}
} // namespace Halvorne::Streaming::Manifests
