#pragma once
// The JSON document model: objects that keep every member in document order
// (duplicates included), arrays, strings, numbers held as double, booleans and null.
// An UnknownElement holds any of them; its typed casts throw json::Exception when the
// element is of another kind.
//
// Copying, comparing and destroying a document never recurse on the call stack, so a
// document of any depth, read or built by code, is safe to handle.
//
// Every element is 16 bytes. Arrays and objects live inside their element (no box of
// their own), so a reference to one holds as long as its element stays where it is,
// as with any vector.

#include "platform/JsonString.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <cstring>
#include <new>
#include <vector>

namespace json
{
class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum Kind : std::uint8_t
{
    KIND_NULL,
    KIND_BOOLEAN,
    KIND_NUMBER,
    KIND_STRING,
    KIND_ARRAY,
    KIND_OBJECT,
};

// "null", "boolean", "number", "string", "array" or "object".
[[nodiscard]] const char* KindName(Kind kind) noexcept;

class UnknownElement;
struct Member;
class ElementAccess;

// Integer types other than bool, which is a kind of its own.
template <typename T>
concept IntegerValue = std::is_integral_v<T> && !std::is_same_v<T, bool>;

namespace detail
{
// The last byte of every element: a String keeps its own mark there (always below
// this), any other kind this plus the Kind.
inline constexpr unsigned char kKindTag = 0xF0;
static_assert(kTextHoldsArena < kKindTag);
} // namespace detail

// Arrays and objects hold their children in one block of exact size when read, grown
// by doubling when built by code. A document that was read keeps its blocks and long
// texts in one arena it shares out by reference: the children taken or moved out of
// it keep it alive, so they stay valid after the document goes, and a document that
// was only read is released without visiting its elements.
class Array
{
public:
    using Elements = std::vector<UnknownElement>;
    using iterator = UnknownElement*;
    using const_iterator = const UnknownElement*;

    Array() noexcept = default;
    // Takes the elements as they are, in their order.
    explicit Array(Elements elements);
    Array(const Array& other);
    Array(Array&& other) noexcept;
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;
    ~Array();

    [[nodiscard]] std::size_t Size() const noexcept { return m_size; }
    [[nodiscard]] bool Empty() const noexcept { return m_size == 0; }
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept;

    // Throws json::Exception for an index beyond the end.
    [[nodiscard]] const UnknownElement& operator[](std::size_t index) const;
    UnknownElement& operator[](std::size_t index);

    UnknownElement& Append(UnknownElement element);
    void Reserve(std::size_t count);
    void Clear() noexcept;

    friend bool operator==(const Array& a, const Array& b);

private:
    UnknownElement* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint8_t m_capacityShift = 0;
    std::uint8_t m_flags = 0;
    std::uint8_t m_spare = 0;
    std::uint8_t m_tag = detail::kKindTag + KIND_ARRAY;

    void MarkChanged() const noexcept;

    friend class ElementAccess;
};

class Object
{
public:
    using Members = std::vector<Member>;
    using iterator = Member*;
    using const_iterator = const Member*;

    Object() noexcept = default;
    // Takes the members as they are, in their order, duplicates included.
    explicit Object(Members members);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    [[nodiscard]] std::size_t Size() const noexcept { return m_size; }
    [[nodiscard]] bool Empty() const noexcept { return m_size == 0; }
    // Members in document order.
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept;

    // The first member of that name (exact, case-sensitive), whatever its kind; null
    // when there is none.
    [[nodiscard]] const UnknownElement* Find(std::string_view name) const noexcept;
    [[nodiscard]] UnknownElement* Find(std::string_view name) noexcept;
    [[nodiscard]] bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }

    // The first member of that name; the const form throws json::Exception when there
    // is none, the other appends a null member of that name.
    [[nodiscard]] const UnknownElement& operator[](std::string_view name) const;
    UnknownElement& operator[](std::string_view name);

    // Adds a member at the end, even when the name is already there.
    UnknownElement& Append(String name, UnknownElement element);
    // Replaces the value of the first member of that name, or appends a new member.
    UnknownElement& Set(std::string_view name, UnknownElement element);
    // Removes every member of that name; gives how many went.
    std::size_t Erase(std::string_view name);
    void Reserve(std::size_t count);
    void Clear() noexcept;

    friend bool operator==(const Object& a, const Object& b);

private:
    Member* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint8_t m_capacityShift = 0;
    std::uint8_t m_flags = 0;
    std::uint8_t m_spare = 0;
    std::uint8_t m_tag = detail::kKindTag + KIND_OBJECT;

    void MarkChanged() const noexcept;

    friend class ElementAccess;
};

class UnknownElement
{
public:
    UnknownElement() noexcept { SetNull(); }
    UnknownElement(std::nullptr_t) noexcept { SetNull(); }
    UnknownElement(bool value) noexcept { SetScalar(KIND_BOOLEAN, value); }
    UnknownElement(double value) noexcept { SetScalar(KIND_NUMBER, value); }
    // Integers become numbers; beyond 2^53 they round to the nearest double.
    template <IntegerValue T>
    UnknownElement(T value) noexcept
    {
        SetScalar(KIND_NUMBER, static_cast<double>(value));
    }
    UnknownElement(String value) noexcept { new (m_raw) String(std::move(value)); }
    UnknownElement(std::string_view value) { new (m_raw) String(value); }
    UnknownElement(const std::string& value) { new (m_raw) String(value); }
    // A null pointer gives a null element.
    UnknownElement(const char* value);
    // Any other pointer would silently become a boolean.
    UnknownElement(const void*) = delete;
    UnknownElement(Array value) noexcept { new (m_raw) Array(std::move(value)); }
    UnknownElement(Object value) noexcept { new (m_raw) Object(std::move(value)); }

    UnknownElement(const UnknownElement& other);
    // The moved-from element is null.
    UnknownElement(UnknownElement&& other) noexcept
    {
        std::memcpy(m_raw, other.m_raw, sizeof m_raw);
        other.SetNull();
        if (Tag() >= detail::kKindTag + KIND_ARRAY || Tag() == detail::kTextInArena)
        {
            TakeArenaReference();
        }
    }
    UnknownElement& operator=(const UnknownElement& other);
    UnknownElement& operator=(UnknownElement&& other) noexcept;
    ~UnknownElement()
    {
        if (Tag() >= detail::kKindTag + KIND_ARRAY || (Tag() >= detail::kTextOnHeap && Tag() < detail::kKindTag))
        {
            Release();
        }
    }

    [[nodiscard]] Kind GetKind() const noexcept
    {
        return Tag() < detail::kKindTag ? KIND_STRING : static_cast<Kind>(Tag() - detail::kKindTag);
    }
    [[nodiscard]] bool IsNull() const noexcept { return GetKind() == KIND_NULL; }
    [[nodiscard]] bool IsBoolean() const noexcept { return GetKind() == KIND_BOOLEAN; }
    [[nodiscard]] bool IsNumber() const noexcept { return GetKind() == KIND_NUMBER; }
    [[nodiscard]] bool IsString() const noexcept { return GetKind() == KIND_STRING; }
    [[nodiscard]] bool IsArray() const noexcept { return GetKind() == KIND_ARRAY; }
    [[nodiscard]] bool IsObject() const noexcept { return GetKind() == KIND_OBJECT; }
    // A non-empty array or object.
    [[nodiscard]] bool HasChildren() const noexcept;

    // Typed casts: throw json::Exception when the element is of another kind.
    [[nodiscard]] bool AsBoolean() const;
    [[nodiscard]] double AsNumber() const;
    [[nodiscard]] const String& AsString() const;
    [[nodiscard]] String& AsString();
    [[nodiscard]] const Array& AsArray() const;
    [[nodiscard]] Array& AsArray();
    [[nodiscard]] const Object& AsObject() const;
    [[nodiscard]] Object& AsObject();

    // Non-throwing casts: null when the element is of another kind.
    [[nodiscard]] const bool* GetIfBoolean() const noexcept { return IsBoolean() ? As<bool>() : nullptr; }
    [[nodiscard]] const double* GetIfNumber() const noexcept { return IsNumber() ? As<double>() : nullptr; }
    [[nodiscard]] const String* GetIfString() const noexcept { return IsString() ? As<String>() : nullptr; }
    [[nodiscard]] const Array* GetIfArray() const noexcept { return IsArray() ? As<Array>() : nullptr; }
    [[nodiscard]] Array* GetIfArray() noexcept { return IsArray() ? As<Array>() : nullptr; }
    [[nodiscard]] const Object* GetIfObject() const noexcept { return IsObject() ? As<Object>() : nullptr; }
    [[nodiscard]] Object* GetIfObject() noexcept { return IsObject() ? As<Object>() : nullptr; }

    // Shorthands for AsObject()[name] and AsArray()[index], with their rules; the
    // non-const form by name first turns a null element into an empty object, so that
    // documents can be built as doc["a"]["b"] = value.
    [[nodiscard]] const UnknownElement& operator[](std::string_view name) const;
    UnknownElement& operator[](std::string_view name);
    [[nodiscard]] const UnknownElement& operator[](std::size_t index) const;
    UnknownElement& operator[](std::size_t index);

    // Same kind and same value; objects compare member by member in order, names
    // included. A NaN equals nothing.
    friend bool operator==(const UnknownElement& a, const UnknownElement& b);

private:
    [[nodiscard]] unsigned char Tag() const noexcept { return m_raw[sizeof m_raw - 1]; }
    void SetNull() noexcept
    {
        std::memset(m_raw, 0, sizeof m_raw - 1);
        m_raw[sizeof m_raw - 1] = detail::kKindTag + KIND_NULL;
    }
    template <typename T>
    void SetScalar(Kind kind, T value) noexcept
    {
        std::memset(m_raw, 0, sizeof m_raw - 1);
        new (m_raw) T(value);
        m_raw[sizeof m_raw - 1] = static_cast<unsigned char>(detail::kKindTag + kind);
    }
    template <typename T>
    [[nodiscard]] T* As() noexcept
    {
        return std::launder(reinterpret_cast<T*>(m_raw));
    }
    template <typename T>
    [[nodiscard]] const T* As() const noexcept
    {
        return std::launder(reinterpret_cast<const T*>(m_raw));
    }

    [[noreturn]] void ThrowBadCast(Kind wanted) const;
    // A container or text in an arena, moved out of it, keeps the arena alive.
    void TakeArenaReference() noexcept;
    // Releases a container or a text held outside the element.
    void Release() noexcept;

    // A String, an Array or an Object in place, or a scalar; the last byte tells which.
    alignas(8) unsigned char m_raw[16];

    friend class ElementAccess;
};

static_assert(sizeof(UnknownElement) == 16 && sizeof(Array) == 16 && sizeof(Object) == 16);

struct Member
{
    String name;
    UnknownElement element;
};

inline Array::iterator Array::end() noexcept
{
    return begin() + m_size;
}
inline Array::const_iterator Array::end() const noexcept
{
    return m_data + m_size;
}
inline Object::iterator Object::end() noexcept
{
    return begin() + m_size;
}
inline Object::const_iterator Object::end() const noexcept
{
    return m_data + m_size;
}

inline Array::iterator Array::begin() noexcept
{
    if (m_flags != 0)
    {
        // The caller may change the children: the arena is then walked when released.
        MarkChanged();
    }
    return m_data;
}

inline Object::iterator Object::begin() noexcept
{
    if (m_flags != 0)
    {
        MarkChanged();
    }
    return m_data;
}

inline bool UnknownElement::HasChildren() const noexcept
{
    if (const Array* array = GetIfArray())
    {
        return !array->Empty();
    }
    if (const Object* object = GetIfObject())
    {
        return !object->Empty();
    }
    return false;
}
} // namespace json
