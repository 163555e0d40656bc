#pragma once
// Comparison and hashing function objects for maps keyed by text.
//
// A key may be a text pointer, a std::string, or a record whose first member is a
// text pointer (an aggregate such as struct { const char* name; int id; }); the
// three forms behave alike and may be mixed, so the objects are transparent.
// Null text pointers order before every text and never compare equal.

#include "core/hash/HashFNV.h"
#include "core/base/Types.h"

#include <strings.h>

#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace Halvorne::Hash
{
namespace KeyDetail
{
// Converts only to char pointers, so a record accepts it as its first member only
// when that member is a text pointer.
struct TextPointerProbe
{
    operator const char*() const;
    operator char*() const;
    template <typename U>
    operator U*() const = delete;
};

// clang-format off
template <typename T>
concept TextRecord = std::is_class_v<T> && std::is_aggregate_v<T> && std::is_standard_layout_v<T> &&
                     requires { T{TextPointerProbe{}}; };
// clang-format on

inline const char* KeyText(const char* key)
{
    return key;
}

inline const char* KeyText(const std::string& key)
{
    return key.c_str();
}

// A standard-layout record shares its address with its first member.
template <TextRecord T>
const char* KeyText(const T& key)
{
    return *reinterpret_cast<const char* const*>(std::addressof(key));
}

template <typename Compare>
int CompareTexts(const char* a, const char* b, Compare compare)
{
    if (a == b)
    {
        return 0;
    }
    if (a == nullptr)
    {
        return -1;
    }
    if (b == nullptr)
    {
        return 1;
    }
    return compare(a, b);
}

template <typename A, typename B, typename Compare>
int CompareKeys(const A& a, const B& b, Compare compare)
{
    return CompareTexts(KeyText(a), KeyText(b), compare);
}

inline int Strcmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

inline int Strcasecmp(const char* a, const char* b)
{
    return ::strcasecmp(a, b);
}
} // namespace KeyDetail

// clang-format off
template <typename T>
concept TextKey = requires(const T& key) {
    { KeyDetail::KeyText(key) } -> std::same_as<const char*>;
};
// clang-format on

struct StringLess
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    bool operator()(const A& a, const B& b) const
    {
        return KeyDetail::CompareKeys(a, b, KeyDetail::Strcmp) < 0;
    }
};

struct StringLessNoCase
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    bool operator()(const A& a, const B& b) const
    {
        return KeyDetail::CompareKeys(a, b, KeyDetail::Strcasecmp) < 0;
    }
};

// strcmp's result; the same pointer (two nulls too) gives 0, a null first -1, a null second 1.
struct StringCompare
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    int operator()(const A& a, const B& b) const
    {
        return KeyDetail::CompareKeys(a, b, KeyDetail::Strcmp);
    }
};

struct StringCompareNoCase
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    int operator()(const A& a, const B& b) const
    {
        return KeyDetail::CompareKeys(a, b, KeyDetail::Strcasecmp);
    }
};

// False when either key is null, two nulls included.
struct StringEqual
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    bool operator()(const A& a, const B& b) const
    {
        const char* x = KeyDetail::KeyText(a);
        const char* y = KeyDetail::KeyText(b);
        return x != nullptr && y != nullptr && std::strcmp(x, y) == 0;
    }
};

struct StringEqualNoCase
{
    using is_transparent = void;
    template <TextKey A, TextKey B>
    bool operator()(const A& a, const B& b) const
    {
        const char* x = KeyDetail::KeyText(a);
        const char* y = KeyDetail::KeyText(b);
        return x != nullptr && y != nullptr && ::strcasecmp(x, y) == 0;
    }
};

// FNV-1a 32-bit of the text from the offset basis; null gives the offset basis.
struct StringHash
{
    using is_transparent = void;
    template <TextKey K>
    std::size_t operator()(const K& key) const
    {
        return FNV1a32(KeyDetail::KeyText(key), kFNV32OffsetBasis);
    }
};

// FNV-1a 32-bit of the upper-cased text; null gives the offset basis.
struct StringHashNoCase
{
    using is_transparent = void;
    template <TextKey K>
    std::size_t operator()(const K& key) const
    {
        const char* text = KeyDetail::KeyText(key);
        return text != nullptr ? FNV1a32Upper(text, std::strlen(text)) : kFNV32OffsetBasis;
    }
};

// The integer key itself.
struct IntHash
{
    template <std::integral K>
    std::size_t operator()(K key) const
    {
        return static_cast<std::size_t>(key);
    }
};
} // namespace Halvorne::Hash
