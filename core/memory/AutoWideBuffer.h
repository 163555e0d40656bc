#pragma once
// A UTF-16 copy of a UTF-8 text that stays inline up to 299 units.

#include "core/base/Types.h"

namespace Halvorne::String
{
class AutoWideBuffer
{
public:
    static constexpr u32 kInlineCount = 300;

    // A null text converts as the empty text. A text that ends inside a sequence keeps
    // what converted before it.
    explicit AutoWideBuffer(const char* text);
    ~AutoWideBuffer();
    AutoWideBuffer(const AutoWideBuffer&) = delete;
    AutoWideBuffer& operator=(const AutoWideBuffer&) = delete;

    [[nodiscard]] const u16* Text() const { return m_text; }
    [[nodiscard]] u16* Text() { return m_text; }
    // The unit capacity: the text's length in bytes plus one (UTF-16 never needs more).
    [[nodiscard]] u32 Count() const { return m_count; }
    // False when the heap block could not be had: the text is then empty, not cut.
    [[nodiscard]] bool IsValid() const { return m_count != 0; }

private:
    u32 m_count;
    u16* m_text;
    u16 m_inline[kInlineCount];
};
} // namespace Halvorne::String
