/*
 * Builds log file names by inserting text before the extension: first the start stamp, then a
 * number when the stamped name is taken.
 */
#include "core/log/LogFileName.h"

#include "core/log/LogClock.h"
#include "core/time/Time.h"

#include <boost/format.hpp>

namespace wynd::log
{
std::string FormatFileStamp(Halvorne::u64 time)
{
    Halvorne::Time::CalendarTime calendar{};
    Halvorne::Time::ToCalendar(time, &calendar);
    // The stamp counts whole seconds, so two starts within one second get the same name and need
    // NumberedFileName to differ.
    return (boost::format("%4d%2d%2dT%2d%2d%2d") % calendar.year % calendar.month % calendar.day %
            calendar.hour % calendar.minute % calendar.second)
        .str();
}

std::string InsertBeforeExtension(const std::string& path, const std::string& text)
{
    const std::size_t separator = path.find_last_of('/');
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = path.find_last_of('.');
    // A dot before nameStart belongs to a folder: in "run.d/log" the dot is at 3 and nameStart at
    // 6, so the text goes at the end.
    if (dot == std::string::npos || dot < nameStart)
    {
        return path + text;
    }
    std::string result;
    result.reserve(path.size() + text.size());
    result.append(path, 0, dot).append(text).append(path, dot, std::string::npos);
    return result;
}

std::string AddTimestampToFileName(const std::string& path)
{
    return InsertBeforeExtension(path, "-" + FormatFileStamp(CurrentTime()));
}

std::string NumberedFileName(const std::string& stampedPath, unsigned n)
{
    return InsertBeforeExtension(stampedPath, "-" + std::to_string(n));
}
} // namespace wynd::log
