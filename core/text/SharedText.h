#pragma once
// A small reference-counted text value: either it shares a counted heap block or it
// borrows a text that someone else keeps alive (a literal, another object's buffer).
//
// Counts are plain integers: one value's block must not be copied or released from two
// threads at once.

#include "core/base/Types.h"

#include <string>

namespace Halvorne::String
{
class SharedText
{
public:
    // The empty text, borrowed.
    SharedText() = default;
    ~SharedText() { Release(); }
    SharedText(const SharedText& other);
    SharedText& operator=(const SharedText& other);
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;

    // No block: the text must outlive the value.
    [[nodiscard]] static SharedText Borrow(const char* text);
    [[nodiscard]] static SharedText Borrow(const std::string& text);
    // A block of its own holding a copy; the empty text when memory runs out.
    [[nodiscard]] static SharedText FromString(const std::string& text);

    // Drops the current text and makes a block with room for length characters, count 1,
    // for the caller to fill (it starts as the empty text). Null when memory runs out.
    [[nodiscard]] char* Allocate(u32 length);
    // Gives up this value's share; the block is freed with its last share.
    void Release();

    [[nodiscard]] const char* Text() const { return m_text; }
    // 0 for a null text.
    [[nodiscard]] u32 Length() const;
    // Values sharing this value's block; 0 for a borrowed text.
    [[nodiscard]] int ShareCount() const { return m_block ? *m_block : 0; }

private:
    static constexpr char kEmpty[] = "";

    const char* m_text = kEmpty;
    int* m_block = nullptr; // the count, followed by the characters
};
} // namespace Halvorne::String
