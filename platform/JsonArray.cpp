#include "platform/Json.h"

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

const UnknownElement& Array::operator[](std::size_t index) const
{
    if (index >= m_elements.size())
    {
        ThrowIndex(index, m_elements.size());
    }
    return m_elements[index];
}

UnknownElement& Array::operator[](std::size_t index)
{
    if (index >= m_elements.size())
    {
        ThrowIndex(index, m_elements.size());
    }
    return m_elements[index];
}

UnknownElement& Array::Append(UnknownElement element)
{
    return m_elements.emplace_back(std::move(element));
}
} // namespace json
