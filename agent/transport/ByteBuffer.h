#pragma once
// An owned byte array of exactly its size, not terminated: resizing allocates the new
// size, keeps the bytes both sizes share and frees the old array; size 0 frees it.

#include "core/base/Types.h"

#include <memory>
#include <string_view>

namespace Agent
{
class ByteBuffer
{
public:
    [[nodiscard]] Halvorne::u32 Size() const { return m_size; }
    [[nodiscard]] const Halvorne::u8* Data() const { return m_data.get(); }
    [[nodiscard]] Halvorne::u8* Data() { return m_data.get(); }
    [[nodiscard]] std::string_view View() const
    {
        return {reinterpret_cast<const char*>(m_data.get()), m_size};
    }

    // False (buffer unchanged) when memory runs out.
    [[nodiscard]] bool Resize(Halvorne::u32 size);
    // False (buffer unchanged) when memory runs out or the size would pass 4 GiB.
    [[nodiscard]] bool Append(const void* data, std::size_t length);
    void Clear();

private:
    Halvorne::u32 m_size = 0;
    std::unique_ptr<Halvorne::u8[]> m_data;
};
} // namespace Agent
