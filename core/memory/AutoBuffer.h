#pragma once
// An owned copy of a text that stays inline up to 299 characters.

#include "core/base/Types.h"

namespace Halvorne::String
{
class AutoBuffer
{
public:
    static constexpr u32 kInlineSize = 300;

    // A null text copies as the empty text.
    explicit AutoBuffer(const char* text);
    ~AutoBuffer();
    AutoBuffer(const AutoBuffer&) = delete;
    AutoBuffer& operator=(const AutoBuffer&) = delete;

    [[nodiscard]] const char* Text() const { return m_text; }
    [[nodiscard]] char* Text() { return m_text; }
    // The buffer's size: the text's length plus one.
    [[nodiscard]] u32 Size() const { return m_size; }
    [[nodiscard]] u32 Length() const { return m_size ? m_size - 1 : 0; }
    // False when the heap block could not be had: the text is then empty, not cut.
    [[nodiscard]] bool IsValid() const { return m_size != 0; }

private:
    u32 m_size;
    char* m_text;
    char m_inline[kInlineSize];
};
} // namespace Halvorne::String
