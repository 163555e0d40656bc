#pragma once
// Helpers for tests of the file stack and the file functions: error records pushed
// since a marker, modes and owners of paths, and long paths.

#include "core/base/ErrorChain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace TestSupport
{
// Whether a record of the facility and code whose message starts with prefix was
// pushed on this thread since the marker (Halvorne::Debug::ChainDepth).
inline bool PushedSince(Halvorne::i64 marker, int code, const char* prefix,
                        int facility = Halvorne::Debug::FACILITY_FILE)
{
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(marker))
    {
        if (record->code == code && record->facility == facility && record->message &&
            std::strncmp(record->message, prefix, std::strlen(prefix)) == 0)
        {
            return true;
        }
    }
    return false;
}

inline std::size_t CountSince(Halvorne::i64 marker)
{
    return Halvorne::Debug::ErrorsSince(marker).size();
}

// Permission bits of a path (without following a final link); -1 when it is missing.
inline int ModeOf(const std::string& path)
{
    struct stat data;
    return ::lstat(path.c_str(), &data) == 0 ? static_cast<int>(data.st_mode & 07777) : -1;
}

inline bool IsLink(const std::string& path)
{
    struct stat data;
    return ::lstat(path.c_str(), &data) == 0 && S_ISLNK(data.st_mode);
}

inline bool Exists(const std::string& path)
{
    struct stat data;
    return ::lstat(path.c_str(), &data) == 0;
}

// The process umask, read without changing it for longer than this call.
inline mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
} // namespace TestSupport
