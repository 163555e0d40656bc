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
    if (elements.empty())
    {
        return;
    }
    ElementAccess::Grow(ElementAccess::Raw(*this), elements.size());
    for (UnknownElement& element : elements)
    {
        new (m_data + m_size) UnknownElement(std::move(element));
        ++m_size;
    }
}

Array::Array(const Array& other)
{
    if (other.Empty())
    {
        return;
    }
    UnknownElement copy;
    ElementAccess::CopyTreeInto(ElementAccess::Raw(other), copy);
    std::memcpy(static_cast<void*>(this), ElementAccess::Raw(copy), sizeof *this);
    ElementAccess::SetNull(ElementAccess::Raw(copy));
}

Array::Array(Array&& other) noexcept
{
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_flags = 0;
    ElementAccess::TakeArenaReference(ElementAccess::Raw(*this));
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
    Array taken(std::move(other));
    ElementAccess::SwapBytes(this, &taken);
    return *this;
}

Array::~Array()
{
    if (m_data != nullptr)
    {
        ElementAccess::ReleaseTree(ElementAccess::Raw(*this));
    }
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
    ElementAccess::DestroyChildren(ElementAccess::Raw(*this), 0);
}
} // namespace json
