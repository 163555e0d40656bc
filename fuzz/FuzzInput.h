#pragma once
// Shared by the fuzz targets: a model check that fails like a crash, and a reader that
// takes typed values off the front of the fuzzer's input (zeros once it is used up).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Halvorne::Fuzz
{
[[noreturn]] inline void Fail(const char* check, const char* file, int line)
{
    std::fprintf(stderr, "fuzz model check failed: %s (%s:%d)\n", check, file, line);
    std::abort();
}

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    [[nodiscard]] bool Empty() const { return m_at >= m_size; }
    [[nodiscard]] std::size_t Left() const { return m_size - m_at; }

    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_at++]; }
    bool Bool() { return (Byte() & 1) != 0; }
    std::uint32_t U32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        }
        return value;
    }
    std::uint64_t U64() { return U32() | (static_cast<std::uint64_t>(U32()) << 32); }
    // 0 to bound - 1 (bound at least 1).
    std::uint32_t Below(std::uint32_t bound) { return (bound <= 256 ? Byte() : U32()) % bound; }
    // A length byte (at most maxLength) and that many bytes.
    std::string Text(std::size_t maxLength)
    {
        std::size_t length = Byte() % (maxLength + 1);
        if (length > Left())
        {
            length = Left();
        }
        std::string text(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return text;
    }
    // The bytes up to the next NUL (taken off with it) or the end.
    std::string Field()
    {
        std::string text;
        while (!Empty() && m_data[m_at] != 0)
        {
            text.push_back(static_cast<char>(m_data[m_at++]));
        }
        if (!Empty())
        {
            ++m_at;
        }
        return text;
    }
    std::string Rest()
    {
        std::string text(reinterpret_cast<const char*>(m_data + m_at), Left());
        m_at = m_size;
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};
} // namespace Halvorne::Fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::Halvorne::Fuzz::Fail(#condition, __FILE__, __LINE__))
