/*
 * Keeps a text pointer and, for shared texts, a block with the count in front of the characters. A
 * null m_block marks a borrowed text, which is neither counted nor freed. Copying adds a share,
 * moving hands it over, and Release drops it.
 */
#include "core/text/SharedText.h"

#include <cstdlib>
#include <cstring>

namespace Halvorne::String
{
namespace
{
// The block holds the count, the characters and their terminator.
constexpr size_t kBlockOverhead = 8;
// The count and the terminator must fit the overhead: with a 4-byte int, 5 of the 8 bytes.
static_assert(sizeof(int) + 1 <= kBlockOverhead);

char* CharactersOf(int* block)
{
    return reinterpret_cast<char*>(block + 1);
}
} // namespace

SharedText::SharedText(const SharedText& other) : m_text(other.m_text), m_block(other.m_block)
{
    if (m_block)
    {
        ++*m_block;
    }
}

SharedText& SharedText::operator=(const SharedText& other)
{
    // Taken before Release, which also clears other when it is this value.
    const char* text = other.m_text;
    int* block = other.m_block;
    // Counted before Release, so assigning a sole owner to itself goes from 1 to 2 and back to 1
    // instead of freeing the block.
    if (block)
    {
        ++*block;
    }
    Release();
    m_text = text;
    m_block = block;
    return *this;
}

SharedText::SharedText(SharedText&& other) noexcept : m_text(other.m_text), m_block(other.m_block)
{
    other.m_text = kEmpty;
    other.m_block = nullptr;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept
{
    // Without this test a self-move would release its own text and end up empty.
    if (this != &other)
    {
        Release();
        m_text = other.m_text;
        m_block = other.m_block;
        other.m_text = kEmpty;
        other.m_block = nullptr;
    }
    return *this;
}

SharedText SharedText::Borrow(const char* text)
{
    SharedText value;
    value.m_text = text;
    return value;
}

SharedText SharedText::Borrow(const std::string& text)
{
    return Borrow(text.c_str());
}

SharedText SharedText::FromString(const std::string& text)
{
    SharedText value;
    // Lengths that do not fit are refused, leaving the empty text as when memory runs out.
    if (text.size() < UINT32_MAX)
    {
        if (char* characters = value.Allocate(static_cast<u32>(text.size())))
        {
            std::memcpy(characters, text.data(), text.size());
        }
    }
    return value;
}

char* SharedText::Allocate(u32 length)
{
    // Comes first, so a failed allocation leaves the empty text and not the old one.
    Release();
    auto* block = static_cast<int*>(std::malloc(size_t{length} + kBlockOverhead));
    if (!block)
    {
        return nullptr;
    }
    *block = 1;
    char* characters = CharactersOf(block);
    characters[0] = '\0';
    // Already in place for a caller that fills exactly length characters.
    characters[length] = '\0';
    m_block = block;
    m_text = characters;
    return characters;
}

void SharedText::Release()
{
    if (m_block && --*m_block == 0)
    {
        std::free(m_block);
    }
    // Reset even when other shares remain, so a second Release, such as the destructor's, does
    // nothing.
    m_block = nullptr;
    m_text = kEmpty;
}

u32 SharedText::Length() const
{
    if (!m_text)
    {
        return 0;
    }
    const size_t length = std::strlen(m_text);
    return length > UINT32_MAX ? UINT32_MAX : static_cast<u32>(length);
}
} // namespace Halvorne::String
