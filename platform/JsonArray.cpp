/*
 * Builds the array on the raw operations of ElementAccess, keeping only the index checks and the
 * choice of when to grow here. Non-const access marks the arena as changed, and appending first
 * moves arena children to a heap block.
 */
#include "platform/Json.h"

#include "platform/JsonArena.h"

#include <string>

namespace json
{
namespace
{
[[noreturn]] void ThrowIndex(std::size_t index, std::size_t size)
{
    throw Exception("JSON array index " + std::to_string(index) + " is beyond its " + std::to_string(size) +
                    " elements");
}
} // namespace

Array::Array(Elements elements)
{
    ElementAccess::Fill(*this, elements);
}

Array::Array(const Array& other)
{
    ElementAccess::CopyInto(*this, other);
}

Array::Array(Array&& other) noexcept
{
    ElementAccess::MoveInto(*this, other);
}

Array& Array::operator=(const Array& other)
{
    if (this != &other)
    {
        *this = Array(other);
    }
    return *this;
}

Array& Array::operator=(Array&& other) noexcept
{
    // Emptying other first lets it be nested in this array, or be this array; the old children go
    // with taken.
    Array taken(std::move(other));
    ElementAccess::SwapBytes(this, &taken);
    return *this;
}

Array::~Array()
{
    ElementAccess::Release(*this);
}

void Array::MarkChanged() const noexcept
{
    ElementAccess::MarkChanged(ElementAccess::Raw(*this));
}

const UnknownElement& Array::operator[](std::size_t index) const
{
    if (index >= m_size)
    {
        ThrowIndex(index, m_size);
    }
    return m_data[index];
}

UnknownElement& Array::operator[](std::size_t index)
{
    if (index >= m_size)
    {
        ThrowIndex(index, m_size);
    }
    return begin()[index];
}

UnknownElement& Array::Append(UnknownElement element)
{
    unsigned char* raw = ElementAccess::Raw(*this);
    // A full block of 4 asks for 5 and gets 8 slots. The element came by value, so replacing the
    // block cannot invalidate it.
    if ((m_flags & ElementAccess::kInArena) || m_size == ElementAccess::Capacity(raw))
    {
        ElementAccess::Grow(raw, std::size_t{m_size} + 1);
    }
    UnknownElement* added = new (m_data + m_size) UnknownElement(std::move(element));
    ++m_size;
    return *added;
}

void Array::Reserve(std::size_t count)
{
    unsigned char* raw = ElementAccess::Raw(*this);
    if (count > ElementAccess::Capacity(raw))
    {
        ElementAccess::Grow(raw, count);
    }
}

void Array::Clear() noexcept
{
    MarkChanged();
    // The block stays. One of exact capacity now counts as 0 slots, so the next Append replaces
    // it.
    ElementAccess::DestroyChildren(ElementAccess::Raw(*this), 0);
}
} // namespace json
