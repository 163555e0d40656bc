// The static copy of /proc/self/maps.
#include "diagnostics/inspection/ProcessMaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Halvorne::Crash
{
namespace
{
// A large process has a few thousand mappings of about 100 bytes each.
constexpr u32 kMapsBytes = 2u << 20;
// When this limit or the byte limit is reached, the mappings at the highest addresses are the ones
// left out.
constexpr u32 kMaxMappings = 16384;

// Mapping::path points into this buffer, so a mapping read earlier must not be used after the next
// snapshot.
char g_maps[kMapsBytes];
u32 g_mapsLength = 0;
// Where each line starts in the copy.
u32 g_lineStart[kMaxMappings];
// The length leaves out the line end, as ParseMapsLine expects.
u32 g_lineLength[kMaxMappings];
u32 g_lineCount = 0;

// Reads digits up to the first other character and leaves the cursor there, so the caller can
// check the separator. No digit at all is a failure.
bool ParseHex(const char*& cursor, const char* end, word* out)
{
    word value = 0;
    const char* begin = cursor;
    while (cursor < end)
    {
        const char c = *cursor;
        int digit = -1;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        if (digit < 0)
        {
            break;
        }
        // Tested before the shift, which would push a digit out once the top four bits are in use.
        if (value >> 60)
        {
            return false; // more than 16 digits
        }
        value = value << 4 | static_cast<word>(digit);
        ++cursor;
    }
    *out = value;
    return cursor > begin;
}

// The cursor moves only on a match.
bool Expect(const char*& cursor, const char* end, char c)
{
    if (cursor < end && *cursor == c)
    {
        ++cursor;
        return true;
    }
    return false;
}

void SkipField(const char*& cursor, const char* end)
{
    while (cursor < end && *cursor != ' ')
    {
        ++cursor;
    }
    while (cursor < end && *cursor == ' ')
    {
        ++cursor;
    }
}
} // namespace

bool ParseMapsLine(const char* line, u32 length, Mapping* out)
{
    const char* cursor = line;
    const char* end = line + length;
    Mapping mapping{};
    // "7f00-8f00 r-xp 00001000 08:01 42 /lib/x.so" gives start 0x7f00, end 0x8f00, readable and
    // executable, offset 0x1000 and the path "/lib/x.so". The four permission characters must be
    // present before they are indexed below.
    if (!ParseHex(cursor, end, &mapping.start) || !Expect(cursor, end, '-') ||
        !ParseHex(cursor, end, &mapping.end) || !Expect(cursor, end, ' ') || end - cursor < 4 ||
        mapping.end < mapping.start)
    {
        return false;
    }
    mapping.readable = cursor[0] == 'r';
    mapping.writable = cursor[1] == 'w';
    mapping.executable = cursor[2] == 'x';
    // The fourth character, private or shared, is passed over without being kept.
    cursor += 4;
    if (!Expect(cursor, end, ' ') || !ParseHex(cursor, end, &mapping.offset) || !Expect(cursor, end, ' '))
    {
        return false;
    }
    SkipField(cursor, end); // device
    SkipField(cursor, end); // inode, then the blanks before the path
    // The path is the whole rest of the line, so blanks inside it are kept. For an anonymous
    // mapping the cursor is already at the end and the length is 0.
    mapping.path = cursor;
    mapping.pathLength = static_cast<u32>(end - cursor);
    *out = mapping;
    return true;
}

bool SnapshotProcessMaps()
{
    const int saved = errno;
    // Both counts are cleared before the open, so a failed snapshot leaves an empty copy rather
    // than a stale one.
    g_mapsLength = 0;
    g_lineCount = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        errno = saved;
        return false;
    }
    for (;;)
    {
        if (g_mapsLength >= kMapsBytes)
        {
            break; // what fits is kept
        }
        // The kernel hands out the maps in pieces, so a short read is not the end; only 0 or an
        // error is.
        const ssize_t got = read(fd, g_maps + g_mapsLength, kMapsBytes - g_mapsLength);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        // An error other than an interruption ends the reading like the end of the file, and the
        // lines read so far are used.
        if (got <= 0)
        {
            break;
        }
        g_mapsLength += static_cast<u32>(got);
    }
    close(fd);
    // Only whole lines count: a cut last line is dropped.
    u32 start = 0;
    // For "ab\ncd\nef" this records lines at 0 and 3, each 2 long, and drops "ef".
    for (u32 i = 0; i < g_mapsLength && g_lineCount < kMaxMappings; ++i)
    {
        if (g_maps[i] == '\n')
        {
            g_lineStart[g_lineCount] = start;
            g_lineLength[g_lineCount] = i - start;
            ++g_lineCount;
            start = i + 1;
        }
    }
    errno = saved;
    return g_lineCount > 0;
}

u32 MappingCount()
{
    return g_lineCount;
}

bool GetMapping(u32 index, Mapping* out)
{
    if (index >= g_lineCount)
    {
        return false;
    }
    // Lines are parsed anew on each call; the copy keeps only their places.
    return ParseMapsLine(g_maps + g_lineStart[index], g_lineLength[index], out);
}

bool FindMapping(word address, Mapping* out)
{
    // The kernel lists mappings by ascending address.
    u32 low = 0;
    u32 high = g_lineCount;
    // The answer, if there is one, lies in [low, high), and the ranges do not overlap, so each
    // step can discard one side.
    while (low < high)
    {
        const u32 middle = low + (high - low) / 2;
        Mapping mapping;
        if (!GetMapping(middle, &mapping))
        {
            // A malformed line has no range to compare with, so the search cannot choose a side
            // and gives up.
            return false;
        }
        if (address < mapping.start)
        {
            high = middle;
        }
        else if (address >= mapping.end)
        {
            low = middle + 1;
        }
        else
        {
            *out = mapping;
            return true;
        }
    }
    return false;
}

bool IsMappedReadable(word address, word length)
{
    // A range that wraps past the top of the address space is refused.
    if (address + length < address)
    {
        return false;
    }
    // Using the last byte avoids asking for the mapping after the range: 0x1000 bytes at 0x1000
    // end at 0x1fff, inside a mapping that ends at 0x2000. A length of 0 tests the address itself.
    const word last = length == 0 ? address : address + length - 1;
    while (true)
    {
        Mapping mapping;
        if (!FindMapping(address, &mapping) || !mapping.readable)
        {
            return false;
        }
        if (last < mapping.end)
        {
            return true;
        }
        // If a gap follows, the next FindMapping fails and the range is not readable. The address
        // grows each time, so the loop ends.
        address = mapping.end; // the range goes on into the next mapping
    }
}
} // namespace Halvorne::Crash
