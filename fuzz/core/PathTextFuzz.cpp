// Path texts and wildcard names: every writer into a buffer of exactly its size (0
// included) must stay inside it and terminate; results that fit are compared with the
// model's plain string handling, and wildcard matching with a memoised recursive matcher
// of the documented rule.
#include "core/file/FileApi.h"
#include "core/text/PathText.h"
#include "fuzz/FuzzInput.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
// The allocation has exactly the size under test, so a write past it leaves the block. The '#'
// fill replaces the zeros make_unique would give, which could pass for a terminator the tested
// function never wrote. Size 0 still gets one byte; the callers then hand over a null pointer
// instead.
std::unique_ptr<char[]> Buffer(u32 size)
{
    auto buffer = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::memset(buffer.get(), '#', size == 0 ? 1 : size);
    return buffer;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

char FirstSeparator(const std::string& text, char none)
{
    for (const char c : text)
    {
        if (IsSeparator(c))
        {
            return c;
        }
    }
    return none;
}

// The first separator found sets the style for the whole text: "a\b/c" becomes "a\b\c".
std::string Normalized(std::string text)
{
    const char style = FirstSeparator(text, '/');
    for (char& c : text)
    {
        c = IsSeparator(c) ? style : c;
    }
    return text;
}

void FuzzJoin(const std::string& base, const std::string& relative, u32 size, bool nullBase)
{
    auto out = Buffer(size);
    (void)File::JoinPath(size == 0 ? nullptr : out.get(), size, nullBase ? nullptr : base.c_str(), relative.c_str());
    // With no room there is no output to read; the call returning is the whole test.
    if (size == 0)
    {
        return;
    }
    std::string whole = nullBase ? "" : base;
    if (!whole.empty() && !IsSeparator(whole.back()))
    {
        // The joint takes the base's own style: "a\b" and "c" give "a\b\c", while a base without
        // separators gets '/'. An empty base gets no joint at all, so "" and "/x" give "x".
        whole += FirstSeparator(whole, '/');
    }
    // When the relative part is empty or all separators the search yields npos, which substr would
    // reject with an exception; the clamp to size() yields an empty string instead.
    whole += relative.substr(std::min(relative.find_first_not_of("/\\"), relative.size()));
    whole = Normalized(whole);
    const std::size_t length = std::strlen(out.get());
    FUZZ_CHECK(length < size);
    // Equal sizes do not fit, since the terminator needs a byte. Longer results are only checked
    // for termination.
    if (whole.size() < size)
    {
        FUZZ_CHECK(whole == out.get());
    }
}

void FuzzSplit(const std::string& path, u32 dirSize, u32 nameSize)
{
    const std::size_t last = path.find_last_of("/\\");
    // The directory keeps its last separator: "a/b.txt" splits into "a/" and "b.txt". This also
    // makes dir.size() the offset of the name, which the pointer checks below rely on.
    const std::string dir = last == std::string::npos ? "" : path.substr(0, last + 1);
    const std::string name = last == std::string::npos ? path : path.substr(last + 1);
    auto dirOut = Buffer(dirSize);
    auto nameOut = Buffer(nameSize);
    char* nameEnd = File::SplitPath(path.c_str(), dirSize == 0 ? nullptr : dirOut.get(), static_cast<int>(dirSize),
                                    nameSize == 0 ? nullptr : nameOut.get(), nameSize);
    if (dirSize > 0)
    {
        // Each part is cut on its own to leave room for the terminator; substr returns a shorter
        // part whole.
        FUZZ_CHECK(std::string(dirOut.get()) == dir.substr(0, dirSize - 1));
    }
    if (nameSize > 0)
    {
        FUZZ_CHECK(std::string(nameOut.get()) == name.substr(0, nameSize - 1));
        FUZZ_CHECK(nameEnd == nameOut.get() + std::strlen(nameOut.get()));
    }

    // The parts inside the path.
    const char* namePart = File::GetFileNamePart(path.c_str());
    FUZZ_CHECK(namePart == path.c_str() + dir.size());
    // Only the name is searched, so the dot in "a.b/c" does not start an extension.
    const std::size_t dot = name.rfind('.');
    const char* extension = File::FindExtension(path.c_str());
    // Without a dot the result points at the path's terminator, not null; with one it points at
    // the dot itself.
    FUZZ_CHECK(extension == (dot == std::string::npos ? path.c_str() + path.size() : namePart + dot));
    const char* afterDot = File::GetExtension(path.c_str());
    FUZZ_CHECK(afterDot == (dot == std::string::npos ? extension : extension + 1));
    // Spreads the skip over -2 to 4 to cover negative, zero and overlong values. The cast comes
    // before the subtraction because unsigned arithmetic would wrap.
    const int skip = static_cast<int>(nameSize % 7) - 2;
    const char* skipped = File::GetExtensionAt(path.c_str(), skip);
    if (dot == std::string::npos || skip <= 0)
    {
        FUZZ_CHECK(skipped == extension);
    }
    else
    {
        // The skip counts from the dot and stops at the terminator: for ".c" a skip of 4 moves
        // only 2.
        FUZZ_CHECK(skipped == extension + std::min<std::size_t>(static_cast<std::size_t>(skip), std::strlen(extension)));
    }
    FUZZ_CHECK(File::GetSeparatorChar(path.c_str()) == FirstSeparator(path, '/'));
}

void FuzzSeparators(const std::string& path, u32 size, char separator)
{
    // Normalise and convert into buffers of the size given.
    auto normalized = Buffer(size);
    const char* result = File::NormalizeSeparators(path.c_str(), size == 0 ? nullptr : normalized.get(), static_cast<int>(size));
    if (size == 0)
    {
        FUZZ_CHECK(result == nullptr);
    }
    else
    {
        // The style is the first separator of the part that fits.
        FUZZ_CHECK(std::string(normalized.get()) == Normalized(path.substr(0, size - 1)));
        auto posix = Buffer(size);
        (void)File::ToPosixPath(path.c_str(), posix.get(), static_cast<int>(size));
        std::string expected = path.substr(0, size - 1);
        for (char& c : expected)
        {
            c = c == '\\' ? '/' : c;
        }
        FUZZ_CHECK(expected == posix.get());
    }

    // A trailing separator added in place: the text cut when the buffer is full.
    auto trailing = Buffer(size);
    if (size > 0)
    {
        // Copies the terminator only if it fits; otherwise the function receives a full buffer
        // without one.
        std::memcpy(trailing.get(), path.c_str(), std::min<std::size_t>(path.size() + 1, size));
    }
    const bool terminated = size > path.size();
    File::AddTrailingSeparator(size == 0 ? nullptr : trailing.get(), size, separator);
    // The smallest result is one separator and its terminator, so exact expectations start at two
    // bytes.
    if (size >= 2)
    {
        const std::size_t length = strnlen(trailing.get(), size);
        FUZZ_CHECK(length < size && length >= 1 && IsSeparator(trailing[length - 1]));
        const char style = separator != '\0' ? separator : FirstSeparator(path.substr(0, size), '/');
        // The added separator needs a byte too: "ab" requires a size of at least 4.
        if (terminated && path.size() + 1 < size)
        {
            std::string expected = path;
            if (!expected.empty() && IsSeparator(expected.back()))
            {
                // An existing trailing separator is replaced, not doubled: "a/" with '\' becomes
                // "a\".
                expected.back() = style;
            }
            else
            {
                expected += style;
            }
            FUZZ_CHECK(expected == trailing.get());
        }
        // The removal returns the length from before it. The check above guarantees at least one
        // character, so before - 1 cannot wrap.
        const u32 before = static_cast<u32>(length);
        FUZZ_CHECK(File::RemoveTrailingSeparator(trailing.get()) == before && std::strlen(trailing.get()) == before - 1);
    }
}

// The rule for a wildcard pattern: '?' one character, '*' any run, '\' a literal next
// character (a trailing one stands for itself), letters without case; after a run of
// stars a plain character first moves the name to its next exact occurrence.
class WildcardModel
{
public:
    WildcardModel(const std::string& name, const std::string& pattern)
        : m_name(name), m_pattern(pattern), m_memo((name.size() + 1) * (pattern.size() + 1), -1)
    {
    }

    // Answers whether the name from n matches the pattern from p. Both may equal their string's
    // size, hence the extra row and column. The reference into the memo survives the recursion
    // because the vector is never resized.
    bool Match(std::size_t n, std::size_t p)
    {
        signed char& memo = m_memo[n * (m_pattern.size() + 1) + p];
        if (memo < 0)
        {
            memo = Compute(n, p) ? 1 : 0;
        }
        return memo == 1;
    }

private:
    static bool Same(char a, char b)
    {
        // tolower is undefined for negative values other than EOF, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    }

    bool Compute(std::size_t n, std::size_t p)
    {
        if (p == m_pattern.size())
        {
            return n == m_name.size();
        }
        if (m_pattern[p] == '*')
        {
            std::size_t q = p;
            while (q < m_pattern.size() && m_pattern[q] == '*')
            {
                ++q;
            }
            if (q == m_pattern.size())
            {
                return true;
            }
            std::size_t from = n;
            if (m_pattern[q] != '?' && m_pattern[q] != '\\')
            {
                // This search respects case although Same does not: "*b" rejects "B" but accepts
                // "bB", where the search stops at 0 and the loop then matches 'B' at 1.
                from = m_name.find(m_pattern[q], n);
                if (from == std::string::npos)
                {
                    return false;
                }
            }
            for (std::size_t k = from; k <= m_name.size(); ++k)
            {
                if (Match(k, q))
                {
                    return true;
                }
            }
            return false;
        }
        // Must follow the star case, since stars can still match an empty rest.
        if (n == m_name.size())
        {
            return false;
        }
        if (m_pattern[p] == '?')
        {
            return Match(n + 1, p + 1);
        }
        if (m_pattern[p] == '\\' && p + 1 < m_pattern.size())
        {
            return Same(m_name[n], m_pattern[p + 1]) && Match(n + 1, p + 2);
        }
        return Same(m_name[n], m_pattern[p]) && Match(n + 1, p + 1);
    }

    // Held by reference, so both strings must outlive the model.
    const std::string& m_name;
    const std::string& m_pattern;
    std::vector<signed char> m_memo;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const u32 size1 = input.Below(48);
    const u32 size2 = input.Below(48);
    const u8 flags = input.Byte();
    const std::string first = input.Field();
    const std::string second = input.Field();
    // Long names make the memo large: keep them to what names are.
    if (first.size() > 300 || second.size() > 300)
    {
        return 0;
    }
    FuzzJoin(first, second, size1, (flags & 1) != 0);
    FuzzSplit(first, size1, size2);
    // Bit 0 already chose the null base; bits 1 and 2 choose the separator. Values 0 and 6 both
    // pass '\0', which leaves the style to the text.
    FuzzSeparators(first, size2, (flags & 6) == 2 ? '/' : (flags & 6) == 4 ? '\\' : '\0');

    WildcardModel model(first, second);
    FUZZ_CHECK(File::WildcardMatch(first.c_str(), second.c_str()) == model.Match(0, 0));
    return 0;
}
