#pragma once
// The JSON document model: objects that keep every member in document order
// (duplicates included), arrays, strings, numbers held as double, booleans and null.
// An UnknownElement holds any of them; its typed casts throw json::Exception when the
// element is of another kind.
//
// Copying, comparing and destroying a document never recurse on the call stack, so a
// document of any depth, read or built by code, is safe to handle.
//
// Arrays and objects live inside their element (no box of their own), so a reference
// to one holds as long as its element stays where it is, as with any vector.

#include "platform/JsonString.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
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

// Integer types other than bool, which is a kind of its own.
template <typename T>
concept IntegerValue = std::is_integral_v<T> && !std::is_same_v<T, bool>;

class Array
{
public:
    using Elements = std::vector<UnknownElement>;
    using iterator = Elements::iterator;
    using const_iterator = Elements::const_iterator;

    Array() = default;
    // Takes the elements as they are, in their order.
    explicit Array(Elements elements) noexcept;
    // Declared here and defaulted below, where the element type is complete.
    Array(const Array& other);
    Array(Array&& other) noexcept;
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;
    ~Array();

    [[nodiscard]] std::size_t Size() const noexcept;
    [[nodiscard]] bool Empty() const noexcept;
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // Throws json::Exception for an index beyond the end.
    [[nodiscard]] const UnknownElement& operator[](std::size_t index) const;
    UnknownElement& operator[](std::size_t index);

    UnknownElement& Append(UnknownElement element);
    void Reserve(std::size_t count);
    void Clear() noexcept;

    friend bool operator==(const Array& a, const Array& b);

private:
    Elements m_elements;

    friend class ElementAccess;
};

class Object
{
public:
    using Members = std::vector<Member>;
    using iterator = Members::iterator;
    using const_iterator = Members::const_iterator;

    Object() = default;
    // Takes the members as they are, in their order, duplicates included.
    explicit Object(Members members) noexcept;
    // Declared here and defaulted below, where the member type is complete.
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    [[nodiscard]] std::size_t Size() const noexcept;
    [[nodiscard]] bool Empty() const noexcept;
    // Members in document order.
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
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
    Members m_members;

    friend class ElementAccess;
};
class UnknownElement
{
public:
    UnknownElement() noexcept = default;
    UnknownElement(std::nullptr_t) noexcept {}
    UnknownElement(bool value) noexcept : m_value(value) {}
    UnknownElement(double value) noexcept : m_value(value) {}
    // Integers become numbers; beyond 2^53 they round to the nearest double.
    template <IntegerValue T>
    UnknownElement(T value) noexcept : m_value(static_cast<double>(value))
    {
    }
    UnknownElement(String value) noexcept : m_value(std::move(value)) {}
    UnknownElement(std::string_view value) : m_value(std::in_place_index<KIND_STRING>, value) {}
    UnknownElement(const std::string& value) : m_value(std::in_place_index<KIND_STRING>, value) {}
    // A null pointer gives a null element.
    UnknownElement(const char* value);
    // Any other pointer would silently become a boolean.
    UnknownElement(const void*) = delete;
    UnknownElement(Array value);
    UnknownElement(Object value);

    UnknownElement(const UnknownElement& other);
    // The moved-from element is null.
    UnknownElement(UnknownElement&& other) noexcept : m_value(std::move(other.m_value))
    {
        other.m_value.emplace<KIND_NULL>();
    }
    UnknownElement& operator=(const UnknownElement& other);
    UnknownElement& operator=(UnknownElement&& other) noexcept;
    ~UnknownElement()
    {
        if (HasChildren())
        {
            DestroyChildren();
        }
    }

    [[nodiscard]] Kind GetKind() const noexcept { return static_cast<Kind>(m_value.index()); }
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
    [[nodiscard]] const bool* GetIfBoolean() const noexcept { return std::get_if<bool>(&m_value); }
    [[nodiscard]] const double* GetIfNumber() const noexcept { return std::get_if<double>(&m_value); }
    [[nodiscard]] const String* GetIfString() const noexcept { return std::get_if<KIND_STRING>(&m_value); }
    [[nodiscard]] const Array* GetIfArray() const noexcept { return std::get_if<KIND_ARRAY>(&m_value); }
    [[nodiscard]] Array* GetIfArray() noexcept { return std::get_if<KIND_ARRAY>(&m_value); }
    [[nodiscard]] const Object* GetIfObject() const noexcept { return std::get_if<KIND_OBJECT>(&m_value); }
    [[nodiscard]] Object* GetIfObject() noexcept { return std::get_if<KIND_OBJECT>(&m_value); }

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
    using Value = std::variant<std::monostate, bool, double, String, Array, Object>;

    [[noreturn]] void ThrowBadCast(Kind wanted) const;
    void CopyFrom(const UnknownElement& other);
    void DestroyChildren() noexcept;

    // The variant's index is the Kind.
    Value m_value;

    friend class ElementAccess;
};

struct Member
{
    String name;
    UnknownElement element;
};

// The bodies that need UnknownElement and Member complete.
inline Array::Array(Elements elements) noexcept : m_elements(std::move(elements)) {}
inline Array::Array(const Array& other) = default;
inline Array::Array(Array&& other) noexcept = default;
inline Array& Array::operator=(const Array& other) = default;
inline Array& Array::operator=(Array&& other) noexcept = default;
inline Array::~Array() = default;
inline Object::Object(Members members) noexcept : m_members(std::move(members)) {}
inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Array::Size() const noexcept
{
    return m_elements.size();
}
inline bool Array::Empty() const noexcept
{
    return m_elements.empty();
}
inline Array::iterator Array::begin() noexcept
{
    return m_elements.begin();
}
inline Array::iterator Array::end() noexcept
{
    return m_elements.end();
}
inline Array::const_iterator Array::begin() const noexcept
{
    return m_elements.begin();
}
inline Array::const_iterator Array::end() const noexcept
{
    return m_elements.end();
}
inline void Array::Reserve(std::size_t count)
{
    m_elements.reserve(count);
}
inline void Array::Clear() noexcept
{
    m_elements.clear();
}
inline std::size_t Object::Size() const noexcept
{
    return m_members.size();
}
inline bool Object::Empty() const noexcept
{
    return m_members.empty();
}
inline Object::iterator Object::begin() noexcept
{
    return m_members.begin();
}
inline Object::iterator Object::end() noexcept
{
    return m_members.end();
}
inline Object::const_iterator Object::begin() const noexcept
{
    return m_members.begin();
}
inline Object::const_iterator Object::end() const noexcept
{
    return m_members.end();
}
inline void Object::Reserve(std::size_t count)
{
    m_members.reserve(count);
}
inline void Object::Clear() noexcept
{
    m_members.clear();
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
