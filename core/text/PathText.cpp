/*
 * Builds, cleans and takes apart path texts without allocating: writers work in the caller's
 * buffer, and the finders return pointers into the path they were given. JoinPath chains the
 * helpers: copy the base, add a separator, append the rest, then unify the separators in place.
 * JoinPathChecked predicts that result's length first and must follow the same rules as JoinPath.
 * The extension functions build on GetFileNamePart, so a dot in a folder name is not taken for an
 * extension.
 */
#include "core/text/PathText.h"

#include "core/text/String.h"

#include <climits>
#include <cstring>

namespace Halvorne::File
{
namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// NormalizeSeparators takes an int; a larger size converted directly could turn negative and be
// refused.
int ClampSize(u32 size)
{
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}
} // namespace

char GetSeparatorChar(const char* path)
{
    const char* first = String::FindPathSeparator(path, UINT32_MAX);
    return first ? *first : '/';
}

void AddTrailingSeparator(char* path, u32 size, char separator)
{
    // One separator and its terminator need two bytes; size - 2 below also relies on this.
    if (!path || size < 2)
    {
        return;
    }
    if (separator == '\0')
    {
        const char* first = String::FindPathSeparator(path, size);
        separator = first ? *first : '/';
    }
    // A buffer without a terminator counts as full: its text is cut to make room.
    const size_t length = strnlen(path, size);
    if (length > 0 && length < size)
    {
        char& last = path[length - 1];
        if (last == separator)
        {
            return;
        }
        // A trailing separator of the other style is replaced, not followed by a second one:
        // "a/b\" with '/' becomes "a/b/".
        if (IsSeparator(last))
        {
            last = separator;
            return;
        }
    }
    // "abc" in 8 bytes gets its separator at index 3. In 4 bytes it is full, so index 2 is
    // overwritten and the result is "ab/".
    const size_t at = length < size - 2 ? length : size - 2;
    path[at] = separator;
    path[at + 1] = '\0';
}

u32 RemoveTrailingSeparator(char* path)
{
    if (!path)
    {
        return 0;
    }
    const size_t length = std::strlen(path);
    // Only one is cut: "a//" becomes "a/" and the result is 3. A path of just "/" becomes empty.
    if (length > 0 && IsSeparator(path[length - 1]))
    {
        path[length - 1] = '\0';
    }
    return length > UINT32_MAX ? UINT32_MAX : static_cast<u32>(length);
}

char* NormalizeSeparators(const char* path, char* out, int size)
{
    if (!out || size < 1)
    {
        return nullptr;
    }
    if (!path || size == 1)
    {
        out[0] = '\0';
        return out;
    }
    // Measured before any write, which lets out be path itself.
    const size_t length = strnlen(path, static_cast<size_t>(size) - 1);
    // The first separator of the copied part: one further on is never copied anyway.
    char style = '\0';
    for (size_t i = 0; i < length && style == '\0'; ++i)
    {
        if (IsSeparator(path[i]))
        {
            style = path[i];
        }
    }
    // style is still NUL only if the copied part has no separator, so that NUL is never written
    // into the text. "a\b/c" becomes "a\b\c".
    for (size_t i = 0; i < length; ++i)
    {
        out[i] = IsSeparator(path[i]) ? style : path[i];
    }
    out[length] = '\0';
    return out;
}

char* ToPosixPath(const char* path, char* out, int size)
{
    // Hands back out even when nothing can be written, unlike NormalizeSeparators, which gives
    // null.
    if (!out || size <= 0)
    {
        return out;
    }
    if (!path)
    {
        out[0] = '\0';
        return out;
    }
    const size_t length = strnlen(path, static_cast<size_t>(size) - 1);
    for (size_t i = 0; i < length; ++i)
    {
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[length] = '\0';
    return out;
}

char* JoinPath(char* dst, u32 size, const char* base, const char* relative)
{
    if (!dst || size == 0)
    {
        return dst;
    }
    if (base)
    {
        String::Copy(dst, base, size);
        // AddTrailingSeparator would turn an empty text into "/", making the relative name
        // absolute.
        if (dst[0] != '\0')
        {
            AddTrailingSeparator(dst, size, '\0');
        }
    }
    else
    {
        dst[0] = '\0';
    }
    if (relative)
    {
        // Also done when base is null or empty, so joining "" and "/b" gives "b".
        while (IsSeparator(*relative))
        {
            ++relative;
        }
        String::Append(dst, relative, size);
    }
    NormalizeSeparators(dst, dst, ClampSize(size));
    return dst;
}

bool JoinPathChecked(char* dst, u32 size, const char* base, const char* relative)
{
    if (!dst || size == 0)
    {
        return false;
    }
    // Counts as JoinPath writes, without the terminator: "a/b" and "/c.txt" need 3 + 1 + 5 = 9, so
    // size must be at least 10. Unifying separators later does not change the length.
    size_t needed = base ? std::strlen(base) : 0;
    if (needed > 0 && !IsSeparator(base[needed - 1]))
    {
        ++needed;
    }
    if (relative)
    {
        while (IsSeparator(*relative))
        {
            ++relative;
        }
        needed += std::strlen(relative);
    }
    if (needed >= size)
    {
        return false;
    }
    JoinPath(dst, size, base, relative);
    return true;
}

char* SplitPath(const char* path, char* dirOut, int dirSize, char* nameOut, u32 nameSize)
{
    const char* name = "";
    size_t dirLength = 0;
    if (path)
    {
        const char* last = String::FindLastPathSeparator(path, UINT32_MAX);
        name = last ? last + 1 : path;
        // Counts the last separator too: "a/b.txt" splits into "a/" and "b.txt". Without a
        // separator the folder part is empty.
        dirLength = name - path;
    }
    // The name goes first so that dirOut may be path itself.
    char* nameEnd = nameOut;
    if (nameOut && nameSize > 0)
    {
        nameEnd = nameOut + String::Copy(nameOut, name, nameSize);
    }
    if (dirOut && dirSize > 0)
    {
        const size_t room = static_cast<size_t>(dirSize) - 1;
        const size_t kept = dirLength < room ? dirLength : room;
        if (kept > 0)
        {
            // memmove, because dirOut may overlap path.
            std::memmove(dirOut, path, kept);
        }
        dirOut[kept] = '\0';
    }
    return nameEnd;
}

const char* GetFileNamePart(const char* path)
{
    if (!path)
    {
        return "";
    }
    const char* last = String::FindLastPathSeparator(path, UINT32_MAX);
    return last ? last + 1 : path;
}

const char* FindExtension(const char* path)
{
    const char* name = GetFileNamePart(path);
    // A leading dot counts as well, so for ".profile" the whole name is returned.
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : name + std::strlen(name);
}

const char* GetExtensionAt(const char* path, int skip)
{
    const char* dot = FindExtension(path);
    if (*dot != '.' || skip <= 0)
    {
        return dot; // without a '.' every skip lands on the end of the text
    }
    const size_t left = std::strlen(dot);
    // For "a.txt", skip 1 gives "txt" and skip 9 stops at the terminator.
    return dot + (static_cast<size_t>(skip) < left ? static_cast<size_t>(skip) : left);
}

const char* GetExtension(const char* path)
{
    return GetExtensionAt(path, 1);
}
} // namespace Halvorne::File
