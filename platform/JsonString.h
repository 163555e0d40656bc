#pragma once
// The text of a JSON string or member name: 16 bytes, holding up to 15 bytes in place
// and longer texts in one heap block of their exact size, or in the arena of the
// document they were read in. Documents hold millions of
// these, most of them short names, so the size of the type is most of a document's
// memory. The text is always followed by a NUL; it may hold NULs of its own.
//
// It converts to std::string_view and std::string, compares with any text, and is
// made from any text, so code that reads documents handles it like a std::string.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace json
{
class ElementAccess;

namespace detail
{
// The last byte of a String with its text outside: on the heap, in an arena whose
// document holds it, or in an arena this String holds a reference on.
inline constexpr unsigned char kTextOnHeap = 0x80;
inline constexpr unsigned char kTextInArena = 0x81;
inline constexpr unsigned char kTextHoldsArena = 0x82;
} // namespace detail

class String
{
public:
    String() noexcept { SetInlineSize(0); }
    String(std::string_view text) { Assign(text); }
    String(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }
    String(const std::string& text) { Assign(text); }
    String(const String& other) { Assign(other.View()); }
    // Moved out of a document, a text keeps the document's arena alive.
    String(String&& other) noexcept
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.SetInlineSize(0);
        if (m_bytes[kInlineCapacity] == detail::kTextInArena)
        {
            TakeArenaReference();
        }
    }
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(std::string_view text);
    String& operator=(const char* text) { return *this = (text ? std::string_view(text) : std::string_view()); }
    String& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~String()
    {
        if (!IsInline())
        {
            Free();
        }
    }

    [[nodiscard]] const char* data() const noexcept { return IsInline() ? InlineText() : HeapText(); }
    [[nodiscard]] const char* c_str() const noexcept { return data(); }
    [[nodiscard]] std::size_t size() const noexcept
    {
        if (IsInline())
        {
            return kInlineCapacity - m_bytes[kInlineCapacity];
        }
        std::uint32_t size;
        std::memcpy(&size, m_bytes + sizeof(char*), sizeof size);
        return size;
    }
    [[nodiscard]] std::size_t length() const noexcept { return size(); }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] const char* begin() const noexcept { return data(); }
    [[nodiscard]] const char* end() const noexcept { return data() + size(); }
    [[nodiscard]] char operator[](std::size_t index) const noexcept { return data()[index]; }

    [[nodiscard]] std::string_view View() const noexcept { return {data(), size()}; }
    [[nodiscard]] std::string str() const { return std::string(data(), size()); }
    operator std::string_view() const noexcept { return View(); }
    operator std::string() const { return str(); }

    friend bool operator==(const String& a, const String& b) noexcept { return a.View() == b.View(); }
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.View() == b; }
    friend bool operator==(const String& a, const char* b) noexcept { return a.View() == std::string_view(b); }
    friend bool operator==(const String& a, const std::string& b) noexcept { return a.View() == b; }
    friend auto operator<=>(const String& a, const String& b) noexcept { return a.View() <=> b.View(); }
    friend auto operator<=>(const String& a, std::string_view b) noexcept { return a.View() <=> b; }

    friend std::string operator+(const std::string& a, const String& b) { return a + std::string(b.View()); }
    friend std::string operator+(const String& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const char* a, const String& b) { return a + std::string(b.View()); }
    friend std::string operator+(const String& a, const char* b) { return a.str() + b; }

private:
    static constexpr std::size_t kInlineCapacity = 15;
    // The last byte: 15 - size for a text held in place (so a full one ends in its NUL),
    // one of the detail::kText marks for one outside, whose pointer and u32 size come
    // first.
    [[nodiscard]] bool IsInline() const noexcept { return m_bytes[kInlineCapacity] < detail::kTextOnHeap; }
    [[nodiscard]] const char* InlineText() const noexcept { return reinterpret_cast<const char*>(m_bytes); }
    [[nodiscard]] char* HeapText() const noexcept
    {
        char* text;
        std::memcpy(&text, m_bytes, sizeof text);
        return text;
    }
    void SetInlineSize(std::size_t size) noexcept
    {
        m_bytes[size] = 0;
        m_bytes[kInlineCapacity] = static_cast<unsigned char>(kInlineCapacity - size);
    }
    // Stores text into a string that holds nothing on the heap.
    void Assign(std::string_view text);
    void Free() noexcept;
    void TakeArenaReference() noexcept;

    alignas(char*) unsigned char m_bytes[kInlineCapacity + 1];

    friend class ElementAccess;
};

static_assert(sizeof(String) == 16);

std::ostream& operator<<(std::ostream& stream, const String& text);
} // namespace json

template <>
struct std::hash<json::String>
{
    std::size_t operator()(const json::String& text) const noexcept
    {
        return std::hash<std::string_view>()(text.View());
    }
};
