#include "platform/Json.h"

#include <algorithm>
#include <string>

namespace json
{
const UnknownElement* Object::Find(std::string_view name) const noexcept
{
    for (const Member& member : m_members)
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
    for (Member& member : m_members)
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
    return m_members.emplace_back(Member{std::move(name), std::move(element)}).element;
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
    return std::erase_if(m_members, [name](const Member& member) { return member.name == name; });
}
} // namespace json
