// FileStack_Posix: the working directory, roots, absolute paths and their normal form.
#include "core/base/ErrorChain.h"
#include "core/file/FileStackHold.h"
#include "core/file/FileStackPosixDetail.h"
#include "core/text/String.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Halvorne::File::Posix
{
namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

void Erase(char* text, u32& length, u32 at, u32 count)
{
    std::memmove(text + at, text + at + count, length - at - count + 1);
    length -= count;
}

// The start of the component before the separator at i - 1 (0 at the start), where a
// removal may have made a new pattern.
u32 BackUp(const char* text, u32 i)
{
    if (i == 0)
    {
        return 0;
    }
    u32 k = i - 1;
    while (k > 0 && text[k - 1] != '/')
    {
        --k;
    }
    return k;
}

// The normal form: "./" after a separator goes (except right after the first
// character), a component followed by "../" goes with it, doubled separators collapse
// (except at the very start), and a trailing "/." loses its '.'. Each removal looks
// again from the component before it, so the result has none of these patterns left.
void Normalize(char* text, u32& length)
{
    u32 i = 0;
    while (i < length)
    {
        if (i >= 2 && text[i - 1] == '/' && text[i] == '.' && text[i + 1] == '/')
        {
            Erase(text, length, i, 2);
            i = BackUp(text, i);
            continue;
        }
        if (i >= 1 && text[i] == '/' && text[i + 1] == '/')
        {
            Erase(text, length, i, 1);
            i = BackUp(text, i);
            continue;
        }
        if ((i == 0 || text[i - 1] == '/') && text[i] != '/')
        {
            u32 end = i;
            while (end < length && text[end] != '/')
            {
                ++end;
            }
            const u32 size = end - i;
            const bool dots =
                (size == 1 && text[i] == '.') || (size == 2 && text[i] == '.' && text[i + 1] == '.');
            if (!dots && std::strncmp(text + end, "/../", 4) == 0)
            {
                Erase(text, length, i, size + 4);
                i = BackUp(text, i);
                continue;
            }
        }
        ++i;
    }
    if (length > 2 && text[length - 2] == '/' && text[length - 1] == '.')
    {
        text[--length] = '\0';
    }
}

// Replaces the longest leading part that exists by its resolved form.
bool ResolveLinks(PosixPath& path)
{
    const char* text = path.Text();
    const u32 length = path.Length();
    PosixPath prefix;
    char resolved[kPathBytes];
    // Ends of the leading parts, longest first: the whole text, then each part up to
    // and including a separator.
    u32 end = length;
    while (end > 0)
    {
        if (prefix.Set(text, end) && ::realpath(prefix.Text(), resolved))
        {
            PosixPath result;
            if (!result.Set(resolved))
            {
                return false;
            }
            const bool wantsSeparator = text[end - 1] == '/';
            if (wantsSeparator && result.Text()[result.Length() - 1] != '/' && !result.Append("/"))
            {
                return false;
            }
            if (!result.Append(text + end))
            {
                return false;
            }
            return path.Set(result.Text(), result.Length());
        }
        // The next shorter part ends with the separator before the current part's end.
        u32 separator = end - 1;
        while (separator > 0 && text[separator - 1] != '/')
        {
            --separator;
        }
        if (separator == 0)
        {
            break;
        }
        end = separator;
    }
    return true;
}

void PathTooLong(const char* operation, const char* path)
{
    SetSystemError(ENAMETOOLONG);
    FailWithText(8, "Posix %s (%d) - Path too long - %s", operation, ENAMETOOLONG, path ? path : "");
}
} // namespace

bool SetWorkingDirectory(StackLayer**, StackRequest* request)
{
    PosixPath path;
    if (!request->path)
    {
        Fail(8);
        return false;
    }
    return path.Set(request->path) && ::chdir(path.Text()) == 0;
}

bool GetWorkingDirectory(StackLayer**, StackRequest* request)
{
    if (!request->outBuffer || request->outSize == 0)
    {
        Fail(8);
        return false;
    }
    request->outBuffer[0] = '\0';
    return ::getcwd(request->outBuffer, request->outSize) != nullptr;
}

bool GetRootLength(StackLayer**, StackRequest* request)
{
    const char* path = request->path;
    request->offset = 0;
    if (!path || !IsSeparator(path[0]))
    {
        return true;
    }
    request->offset = 1;
    if (strncasecmp(path + 1, "Volumes", 7) == 0 && IsSeparator(path[8]))
    {
        const char* name = path + 9;
        const char* after = name;
        while (*after && !IsSeparator(*after))
        {
            ++after;
        }
        // Up to and including the separator after the volume name, or one past the end.
        request->offset = static_cast<u64>(after - path) + 1;
    }
    return true;
}

bool IsAbsolutePath(StackLayer**, StackRequest* request)
{
    return request->path && IsSeparator(request->path[0]);
}

bool MakeAbsolutePath(StackLayer**, StackRequest* request)
{
    if (!request->path || !request->outBuffer || request->outSize == 0)
    {
        Fail(8);
        return false;
    }
    PosixPath path;
    StackRequest absolute{};
    absolute.op = STACK_OP_IS_ABSOLUTE_PATH;
    absolute.path = request->path;
    if (!Detail::DispatchGlobal(&absolute))
    {
        char directory[kPathBytes];
        StackRequest working{};
        working.op = STACK_OP_GET_WORKING_DIRECTORY;
        working.outBuffer = directory;
        working.outSize = sizeof directory;
        if (!Detail::DispatchGlobal(&working) || !path.Set(directory) ||
            (path.Length() == 0 || path.Text()[path.Length() - 1] != '/' ? !path.Append("/") : false))
        {
            PathTooLong("MakeAbsolutePath", request->path);
            return false;
        }
    }
    // The path is copied before anything is written: outBuffer may be the path itself.
    if (!path.Append(request->path))
    {
        PathTooLong("MakeAbsolutePath", request->path);
        return false;
    }
    u32 length = path.Length();
    Normalize(path.Data(), length);
    path.Truncate(length);
    if (request->resolveLinks && !ResolveLinks(path))
    {
        PathTooLong("MakeAbsolutePath", request->path);
        return false;
    }
    if (path.Length() >= request->outSize)
    {
        PathTooLong("MakeAbsolutePath", request->path);
        return false;
    }
    std::memcpy(request->outBuffer, path.Text(), path.Length() + 1);
    return path.Length() != 0;
}
} // namespace Halvorne::File::Posix
