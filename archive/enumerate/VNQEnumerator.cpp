// Enumerating from the archive's name list, in name or in block order.
#include "archive/enumerate/Enumerator.h"

#include "archive/files/FileLookup.h"
#include "archive/files/NameList.h"
#include "core/text/String.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Halvorne::Vorna
{
namespace
{
// Copies text bounded and terminated; a null buffer or size 0 writes nothing.
void Write(char* buffer, u32 size, const char* text)
{
    if (buffer != nullptr && size != 0)
    {
        (void)String::Copy(buffer, text, size);
    }
}

// Length excludes the terminator, so a length equal to size is already too long. Without a usable
// buffer nothing can be too long.
bool TooLong(std::size_t length, char* buffer, u32 size)
{
    return buffer != nullptr && size != 0 && length >= size;
}
} // namespace

VNQEnumerator::VNQEnumerator(Archive* archive, u32 flags) : Enumerator(archive, flags) {}

VNQEnumerator::~VNQEnumerator()
{
    // AcquireNames sets the flag, so an enumerator that never began has nothing to release.
    if (m_acquired)
    {
        Halvorne::Lock::ScopedLock lock(&m_archive->mutex);
        System_Vorna::ReleaseArchiveNames(m_archive);
    }
}

void VNQEnumerator::SeedDirectories()
{
    // The prefix loses its last character, the separator, because Next compares directory names
    // without one: "Units\Human\" is stored as "Units\Human".
    std::string seed = m_prefix;
    if (!seed.empty())
    {
        seed.pop_back();
    }
    m_directories.insert(seed);
}

bool VNQEnumerator::AcquireNames()
{
    Halvorne::Lock::ScopedLock lock(&m_archive->mutex);
    m_namesComplete = System_Vorna::AcquireArchiveNames(m_archive);
    // Set even when the list is incomplete, so that the destructor still pairs this acquire with a
    // release.
    m_acquired = true;
    m_cursor = 0;
    return m_namesComplete;
}

bool VNQEnumerator::Begin()
{
    // An incomplete name list still enumerates what it names; the end says so (code 1).
    (void)AcquireNames();
    return true;
}

std::size_t VNQEnumerator::PairCount() const
{
    return m_archive->names.list.size();
}

System_Vorna::NamePair VNQEnumerator::PairAt(std::size_t index) const
{
    return m_archive->names.list[index];
}

bool VNQEnumerator::Restart(const char* directory)
{
    m_directories.clear();
    m_cursor = 0;
    // A null directory counts as an empty one. Otherwise the last character is dropped unseen, so
    // the caller passes a trailing separator: "Units/Human/" becomes "Units\Human". The names stay
    // acquired; just the cursor and the known directories start afresh.
    std::string seed = directory != nullptr ? directory : "";
    std::replace(seed.begin(), seed.end(), '/', '\\');
    if (!seed.empty())
    {
        seed.pop_back();
    }
    m_directories.insert(seed);
    return true;
}

// One name can give several results, because the cursor stays put after a directory is reported.
// With prefix "A\", known directory "A", all kinds wanted and recursion on, the name "A\B\C\f.txt"
// gives "B", then "B\C", then "B\C\f.txt" on three successive calls.
int VNQEnumerator::Next(char* buffer, u32 size)
{
    const std::size_t prefixLength = m_prefix.size();
    while (m_cursor < PairCount())
    {
        const System_Vorna::NamePair pair = PairAt(m_cursor);
        // The prefix match ignores case. A name shorter than the prefix differs at its terminator,
        // so past this test pair.name + prefixLength stays inside the string.
        if (pair.blockIndex == -1 || pair.name == nullptr ||
            strncasecmp(pair.name, m_prefix.c_str(), prefixLength) != 0)
        {
            ++m_cursor;
            continue;
        }
        const char* relative = pair.name + prefixLength;
        if (m_flags & ENUMERATE_DIRECTORIES)
        {
            // The shallowest directory of this name not reported yet, one level below
            // a directory already known.
            std::string candidate(pair.name);
            std::size_t cut = candidate.rfind('\\');
            candidate.resize(cut == std::string::npos ? 0 : cut);
            std::string below;
            bool known = false;
            // Climbs from the name's own directory towards the root until a known one is met;
            // below then holds the child of that known directory. If the name's own directory is
            // known, below stays empty and the file step follows.
            while (!candidate.empty())
            {
                if (m_directories.count(candidate) != 0)
                {
                    known = true;
                    break;
                }
                below = candidate;
                cut = candidate.rfind('\\');
                candidate.resize(cut == std::string::npos ? 0 : cut);
            }
            if (known && !below.empty())
            {
                m_directories.insert(below);
                const char* shown = below.c_str() + std::min(prefixLength, below.size());
                if (TooLong(std::strlen(shown), buffer, size))
                {
                    // Moving the cursor to the end stops the enumeration: the next call returns an
                    // end code.
                    m_cursor = PairCount();
                    return ENUMERATE_TOO_LONG;
                }
                // Without recursion a directory below the first level is passed over together with
                // its name, whose file would lie deeper still.
                if (!(m_flags & ENUMERATE_RECURSIVE) && std::strchr(shown, '\\') != nullptr)
                {
                    ++m_cursor;
                    continue;
                }
                Write(buffer, size, shown);
                return ENUMERATE_DIRECTORY;
            }
        }
        if (m_flags & (ENUMERATE_FILES | ENUMERATE_DELETED))
        {
            if (!(m_flags & ENUMERATE_RECURSIVE) && std::strchr(relative, '\\') != nullptr)
            {
                ++m_cursor;
                continue;
            }
            // Looked up just for the result code, which tells a deletion marker from a file; the
            // outputs are not wanted.
            const int found = GetFileBlockEntry(m_archive->handle, pair.name, nullptr, LookupFlags(), nullptr,
                                                nullptr, nullptr, nullptr, kAnyStoredSize);
            int code = ENUMERATE_FILE;
            if (found == LOOKUP_DELETED)
            {
                if (!(m_flags & ENUMERATE_DELETED))
                {
                    ++m_cursor;
                    continue;
                }
                code = ENUMERATE_DELETION_MARKER;
            }
            // Written before the length check, unlike the directory case, so the buffer is filled
            // even when ENUMERATE_TOO_LONG is returned.
            Write(buffer, size, relative);
            if (TooLong(std::strlen(relative), buffer, size))
            {
                m_cursor = PairCount();
                return ENUMERATE_TOO_LONG;
            }
            ++m_cursor;
            return code;
        }
        ++m_cursor;
    }
    return m_namesComplete ? ENUMERATE_END : ENUMERATE_END_INCOMPLETE;
}

VNQEnumeratorBlockOrder::~VNQEnumeratorBlockOrder() = default;

bool VNQEnumeratorBlockOrder::Begin()
{
    (void)AcquireNames();
    for (const System_Vorna::NamePair& pair : m_archive->names.list)
    {
        if (pair.blockIndex != -1)
        {
            m_ordered.push_back(pair);
        }
    }
    // Compared as unsigned, so a negative index such as -2 becomes 4294967294 and sorts last. The
    // stable sort keeps name-list order among pairs that share a block.
    std::stable_sort(m_ordered.begin(), m_ordered.end(),
                     [](const System_Vorna::NamePair& a, const System_Vorna::NamePair& b) {
                         return static_cast<u32>(a.blockIndex) < static_cast<u32>(b.blockIndex);
                     });
    return true;
}
} // namespace Halvorne::Vorna
