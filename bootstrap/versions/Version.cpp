/*
 * Fills four-part versions from a text or a bundle, compares them and prints them. Compare is the
 * one place that decides the order, and the header's comparison operators all rest on it.
 */
#include "bootstrap/versions/Version.h"

#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/platform/ScanNumber.h"

#include <cstdio>

namespace Bootstrapper
{
const Version InvalidVersion;

Version Version::Parse(const char* text)
{
    if (!text || *text == '\0')
    {
        return InvalidVersion;
    }
    int parts[4];
    if (ScanDottedNumbers(text, parts, 4) != 4)
    {
        return InvalidVersion;
    }
    for (int part : parts)
    {
        // One negative part, as in "1.-2.0.0", discards the whole result, so a rejected text
        // compares equal to InvalidVersion.
        if (part < 0)
        {
            return InvalidVersion;
        }
    }
    return Version(parts[0], parts[1], parts[2], parts[3]);
}

bool Version::ReadFromBundle(const std::string& path, Version* out)
{
    return ReadFromBundle(path.c_str(), out);
}

bool Version::ReadFromBundle(const char* path, Version* out)
{
    if (!out || !path || *path == '\0')
    {
        return false;
    }
    // Read into a local array first, so that a failed read leaves out untouched.
    unsigned parts[4];
    if (!Platform::GetBundleFileVersion(path, parts))
    {
        return false;
    }
    for (int i = 0; i < 4; ++i)
    {
        out->m_parts[i] = static_cast<int>(parts[i]);
    }
    return true;
}

bool Version::IsValid() const
{
    for (int part : m_parts)
    {
        // A single negative part is enough, so a version changed through operator[] can be invalid
        // without equalling InvalidVersion.
        if (part < 0)
        {
            return false;
        }
    }
    return true;
}

int Version::Compare(const Version& a, const Version& b)
{
    for (int i = 0; i < 4; ++i)
    {
        if (a.m_parts[i] != b.m_parts[i])
        {
            return a.m_parts[i] < b.m_parts[i] ? -1 : 1;
        }
    }
    return 0;
}

void Version::Fill(int value)
{
    for (int& part : m_parts)
    {
        part = value;
    }
}

std::string Version::ToString() const
{
    // An int prints in at most 11 characters, so four of them, three dots and the terminator need
    // 48 bytes at most.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", m_parts[0], m_parts[1], m_parts[2], m_parts[3]);
    return text;
}
} // namespace Bootstrapper
