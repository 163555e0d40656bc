// Report file name, creation and sections.
#include "diagnostics/report/ReportFile.h"

#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/report/ReportFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Turns a report time into a file name, opens that file and writes tagged sections into it. The
// stamp becomes part of the path, and the descriptor opened for that path carries the later
// writes. All sections share one static buffer, so each must be ended before the next is begun,
// and its text reaches the file only in EndSection.
constexpr u32 kSectionBytes = 1u << 20;
char g_section[kSectionBytes];
// Room for a closing tag stays free behind the text.
constexpr u32 kCloseRoom = 256;
TextBuffer g_sectionText(g_section, kSectionBytes - kCloseRoom);

// Division in C++ rounds toward zero, while this rounds down for a positive divisor, so times
// before 1970 land on the right day. For -1 by 86400 the quotient 0 is lowered to -1, which leaves
// second 86399 of the day before.
i64 FloorDivide(i64 value, i64 by)
{
    const i64 quotient = value / by;
    return quotient * by > value ? quotient - 1 : quotient;
}
} // namespace

void FormatReportStamp(i64 unixSeconds, i64 localOffsetSeconds, char* buffer, u32 size)
{
    const i64 local = unixSeconds + localOffsetSeconds;
    const i64 days = FloorDivide(local, 86'400);
    const i64 secondOfDay = local - days * 86'400;
    // Civil date from days since 1970-01-01 (H. Hinnant's civil_from_days).
    const i64 z = days + 719'468;
    const i64 era = FloorDivide(z, 146'097);
    const i64 dayOfEra = z - era * 146'097;
    const i64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const i64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years are counted from 1 March here, which puts the leap day last. For days 0, dayOfYear is
    // 306 and monthIndex 10, giving day 1 and month 1; January and February then add one to the
    // year, 1969 + 1 = 1970.
    const i64 monthIndex = (5 * dayOfYear + 2) / 153;
    const i64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const i64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const i64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    BoundedFormat(buffer, size, "%04d-%02d-%02d %02d.%02d.%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
}

bool MakeReportPath(const char* folder, const char* stamp, char* buffer, u32 size)
{
    const size_t folderLength = std::strlen(folder);
    const bool slash = folderLength > 0 && folder[folderLength - 1] == '/';
    const size_t wanted = folderLength + (slash ? 0 : 1) + std::strlen(stamp) + std::strlen(" Crash.txt");
    // The wanted length leaves out the terminating zero, so a path of exactly size characters is
    // refused too.
    if (wanted >= size)
    {
        return false;
    }
    BoundedFormat(buffer, size, "%s%s%s Crash.txt", folder, slash ? "" : "/", stamp);
    return true;
}

bool CreateReportFile(const char* folder, const char* path, CrashReportFile* file)
{
    file->fd = -1;
    BoundedFormat(file->path, sizeof file->path, "%s", path);
    const int directory = OpenFolderNoFollow(folder, true);
    if (directory < 0)
    {
        return false;
    }
    // close may change errno, so it is kept across the calls and the interrupted code finds it as
    // it was.
    const int saved = errno;
    file->fd = CreateFileInFolder(directory, FileNameOf(path));
    close(directory);
    errno = saved;
    return file->fd >= 0;
}

bool WriteRaw(const CrashReportFile& file, const char* text, u32 length)
{
    if (file.fd < 0)
    {
        return false;
    }
    const int saved = errno;
    bool ok = true;
    while (length > 0)
    {
        const ssize_t written = write(file.fd, text, length);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        // A write that takes nothing counts as a failure, otherwise the loop could repeat without
        // end.
        if (written <= 0)
        {
            ok = false;
            break;
        }
        text += written;
        length -= static_cast<u32>(written);
    }
    errno = saved;
    return ok;
}

TextBuffer& BeginSection(const char* key)
{
    g_sectionText.Clear();
    g_sectionText.AppendFormat("<%s:>\r\n", key);
    return g_sectionText;
}

bool EndSection(const CrashReportFile& file, const char* key)
{
    // The closing tag goes into the room kept behind the text, so a cut value still
    // ends its section.
    const u32 length = g_sectionText.Length();
    // The tag is written straight into the array, so the text buffer's length does not include it
    // and closeLength must be added for the write.
    const u32 closeLength = BoundedFormat(g_section + length, kSectionBytes - length, "\r\n<:%s>\r\n\r\n", key);
    const bool ok = WriteRaw(file, g_section, length + closeLength);
    g_sectionText.Clear();
    return ok;
}

bool WriteSection(const CrashReportFile& file, const char* key, const char* value)
{
    BeginSection(key).Append(value);
    return EndSection(file, key);
}
} // namespace Halvorne::Crash
