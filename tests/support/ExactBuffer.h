#pragma once
// A heap buffer of exactly the size a test names, so that AddressSanitizer reports any
// read or write past either end (a stack array or a std::string has slack it misses).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace TestSupport
{
template <typename T = char>
class ExactBuffer
{
public:
    // count elements, every byte set to fill.
    explicit ExactBuffer(std::size_t count, unsigned char fill = 'x') : m_count(count), m_data(new T[count])
    {
        std::memset(m_data.get(), fill, count * sizeof(T));
    }
    // Exactly these elements: no terminator is added unless the list holds one.
    ExactBuffer(std::initializer_list<T> elements) : ExactBuffer(elements.size())
    {
        std::copy(elements.begin(), elements.end(), m_data.get());
    }

    T* Data() { return m_data.get(); }
    const T* Data() const { return m_data.get(); }
    std::size_t Count() const { return m_count; }
    T& operator[](std::size_t i) { return m_data[i]; }

private:
    std::size_t m_count;
    std::unique_ptr<T[]> m_data;
};

// A text and its terminator, and not one byte more.
inline ExactBuffer<char> ExactText(std::string_view text)
{
    ExactBuffer<char> buffer(text.size() + 1);
    std::memcpy(buffer.Data(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}
} // namespace TestSupport
