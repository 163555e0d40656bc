/*
 * Implements an object's copying, lookup and editing over one contiguous array of members kept in
 * insertion order. Lookups compare names one by one from the front, and the writing calls build on
 * them: Set and the non-const operator[] go through Find first and fall back to Append. Work on
 * the raw representation, such as growth and release, is left to ElementAccess.
 */
#include "platform/Json.h"

#include "platform/JsonArena.h"

#include <string>

namespace json
{
Object::Object(Members members)
{
    ElementAccess::Fill(*this, members);
}

Object::Object(const Object& other)
{
    ElementAccess::CopyInto(*this, other);
}

Object::Object(Object&& other) noexcept
{
    ElementAccess::MoveInto(*this, other);
}

Object& Object::operator=(const Object& other)
{
    // The copy is complete before the old members are given up, so a copy that throws leaves this
    // object as it was.
    if (this != &other)
    {
        *this = Object(other);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept
{
    // Going through a local keeps self-move harmless, and its destructor releases what this object
    // held before.
    Object taken(std::move(other));
    ElementAccess::SwapBytes(this, &taken);
    return *this;
}

Object::~Object()
{
    ElementAccess::Release(*this);
}

void Object::MarkChanged() const noexcept
{
    ElementAccess::MarkChanged(ElementAccess::Raw(*this));
}

const UnknownElement* Object::Find(std::string_view name) const noexcept
{
    // Append does not look for duplicates, so a name can occur twice; the first one wins.
    for (const Member& member : *this)
    {
        if (member.name == name)
        {
            return &member.element;
        }
    }
    return nullptr;
}

UnknownElement* Object::Find(std::string_view name) noexcept
{
    for (Member& member : *this)
    {
        if (member.name == name)
        {
            return &member.element;
        }
    }
    return nullptr;
}

const UnknownElement& Object::operator[](std::string_view name) const
{
    if (const UnknownElement* element = Find(name))
    {
        return *element;
    }
    throw Exception("JSON object has no member \"" + std::string(name) + "\"");
}

UnknownElement& Object::operator[](std::string_view name)
{
    if (UnknownElement* element = Find(name))
    {
        return *element;
    }
    return Append(String(name), UnknownElement());
}

UnknownElement& Object::Append(String name, UnknownElement element)
{
    unsigned char* raw = ElementAccess::Raw(*this);
    // Members in an arena go through Grow even when the capacity is not used up. The sum is taken
    // in size_t so it cannot wrap in a narrower count.
    if ((m_flags & ElementAccess::kInArena) || m_size == ElementAccess::Capacity(raw))
    {
        ElementAccess::Grow(raw, std::size_t{m_size} + 1);
    }
    Member* added = new (m_data + m_size) Member{std::move(name), std::move(element)};
    ++m_size;
    return added->element;
}

UnknownElement& Object::Set(std::string_view name, UnknownElement element)
{
    if (UnknownElement* present = Find(name))
    {
        *present = std::move(element);
        return *present;
    }
    return Append(String(name), std::move(element));
}

std::size_t Object::Erase(std::string_view name)
{
    MarkChanged();
    // The members that stay slide down as bytes, in order.
    std::uint32_t kept = 0;
    for (std::uint32_t index = 0; index < m_size; ++index)
    {
        Member& member = m_data[index];
        if (member.name == name)
        {
            member.~Member();
            continue;
        }
        // Erasing b from a, b, c destroys slot 1, copies c's bytes there and returns 1. The moved
        // member's old slot must not be destroyed, since its bytes now live on lower down.
        if (kept != index)
        {
            std::memcpy(static_cast<void*>(m_data + kept), &member, sizeof member);
        }
        ++kept;
    }
    const std::size_t erased = m_size - kept;
    m_size = kept;
    return erased;
}

void Object::Reserve(std::size_t count)
{
    unsigned char* raw = ElementAccess::Raw(*this);
    if (count > ElementAccess::Capacity(raw))
    {
        ElementAccess::Grow(raw, count);
    }
}

void Object::Clear() noexcept
{
    MarkChanged();
    ElementAccess::DestroyChildren(ElementAccess::Raw(*this), 0);
}
} // namespace json
