#pragma once
// A four-part version number (major.minor.patch.build). All four parts -1 is the
// invalid version, which is also what a failed parse gives; it sorts before every valid
// version because the parts compare as signed numbers.

#include <string>

namespace Bootstrapper
{
class Version
{
public:
    Version() = default;
    Version(int major, int minor, int patch, int build) : m_parts{major, minor, patch, build} {}

    // "%d.%d.%d.%d" with formatted-input rules: blanks and a sign before each number, and
    // anything after the fourth number, are allowed. Fewer than four numbers, a negative
    // part or a number beyond int32 gives the invalid version.
    [[nodiscard]] static Version Parse(const char* text);

    // Reads the version of the bundle at path (its Info.plist); false for a null out, an
    // empty path or an unreadable version, and then out is unchanged.
    [[nodiscard]] static bool ReadFromBundle(const std::string& path, Version* out);
    [[nodiscard]] static bool ReadFromBundle(const char* path, Version* out);

    [[nodiscard]] bool IsValid() const;
    // -1, 0 or 1 at the first part that differs.
    [[nodiscard]] static int Compare(const Version& a, const Version& b);

    // Index 0 to 3: major, minor, patch, build.
    [[nodiscard]] int operator[](int index) const { return m_parts[index]; }
    int& operator[](int index) { return m_parts[index]; }
    void Fill(int value);

    // "1.0.0.2810"; the invalid version gives "-1.-1.-1.-1".
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const Version& a, const Version& b) { return Compare(a, b) == 0; }
    friend bool operator!=(const Version& a, const Version& b) { return Compare(a, b) != 0; }
    friend bool operator<(const Version& a, const Version& b) { return Compare(a, b) < 0; }
    friend bool operator>(const Version& a, const Version& b) { return Compare(a, b) > 0; }
    friend bool operator<=(const Version& a, const Version& b) { return Compare(a, b) <= 0; }
    friend bool operator>=(const Version& a, const Version& b) { return Compare(a, b) >= 0; }

private:
    int m_parts[4] = {-1, -1, -1, -1};
};

// The invalid version, -1.-1.-1.-1.
extern const Version InvalidVersion;
} // namespace Bootstrapper
