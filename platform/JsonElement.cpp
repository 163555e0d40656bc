#include "platform/Json.h"

#include <string>
#include <utility>

namespace json
{
// Reaches the internals of the three node classes for the walks below.
class ElementAccess
{
public:
    using Value = UnknownElement::Value;

    static Value& ValueOf(UnknownElement& element) noexcept { return element.m_value; }
    static const Value& ValueOf(const UnknownElement& element) noexcept { return element.m_value; }
    static Array::Elements& ElementsOf(Array& array) noexcept { return array.m_elements; }
    static const Array::Elements& ElementsOf(const Array& array) noexcept { return array.m_elements; }
    static Object::Members& MembersOf(Object& object) noexcept { return object.m_members; }
    static const Object::Members& MembersOf(const Object& object) noexcept { return object.m_members; }
};

namespace
{
using Value = ElementAccess::Value;

// A view of either container, for walks that treat both alike.
template <typename ArrayT, typename ObjectT>
struct ContainerRef
{
    ArrayT* array = nullptr;
    ObjectT* object = nullptr;

    std::size_t Size() const noexcept
    {
        return array ? ElementAccess::ElementsOf(*array).size() : ElementAccess::MembersOf(*object).size();
    }
    auto& Child(std::size_t index) const noexcept
    {
        return array ? ElementAccess::ElementsOf(*array)[index]
                     : ElementAccess::MembersOf(*object)[index].element;
    }
};

using ConstRef = ContainerRef<const Array, const Object>;
using MutableRef = ContainerRef<Array, Object>;

ConstRef ContainerOf(const UnknownElement& element) noexcept
{
    return ConstRef{element.GetIfArray(), element.GetIfObject()};
}

bool IsContainer(const UnknownElement& element) noexcept
{
    return element.IsArray() || element.IsObject();
}

bool IsNonEmptyContainer(const UnknownElement& element) noexcept
{
    const ConstRef ref = ContainerOf(element);
    return (ref.array || ref.object) && ref.Size() != 0;
}

// The element itself for scalars; an empty container with room for the source's
// children otherwise, so that filling it never moves what it holds.
Value ShallowCopy(const Value& value)
{
    switch (value.index())
    {
    case KIND_ARRAY:
    {
        Value array(std::in_place_index<KIND_ARRAY>);
        std::get<KIND_ARRAY>(array).Reserve(std::get<KIND_ARRAY>(value).Size());
        return array;
    }
    case KIND_OBJECT:
    {
        Value object(std::in_place_index<KIND_OBJECT>);
        std::get<KIND_OBJECT>(object).Reserve(std::get<KIND_OBJECT>(value).Size());
        return object;
    }
    case KIND_BOOLEAN:
        return std::get<KIND_BOOLEAN>(value);
    case KIND_NUMBER:
        return std::get<KIND_NUMBER>(value);
    case KIND_STRING:
        return std::get<KIND_STRING>(value);
    default:
        return std::monostate{};
    }
}

// Pops the last child of a non-empty container.
UnknownElement PopChild(UnknownElement& container) noexcept
{
    if (Array* array = container.GetIfArray())
    {
        auto& elements = ElementAccess::ElementsOf(*array);
        UnknownElement child = std::move(elements.back());
        elements.pop_back();
        return child;
    }
    auto& members = ElementAccess::MembersOf(*container.GetIfObject());
    UnknownElement child = std::move(members.back().element);
    members.pop_back();
    return child;
}

// Appends right after a PopChild on the same container, so the vector has room and
// nothing is allocated.
void PushChildIntoFreedSlot(UnknownElement& container, UnknownElement&& child) noexcept
{
    if (Array* array = container.GetIfArray())
    {
        ElementAccess::ElementsOf(*array).push_back(std::move(child));
        return;
    }
    ElementAccess::MembersOf(*container.GetIfObject()).push_back(Member{String(), std::move(child)});
}

// Walks two containers side by side; a work list instead of recursion.
bool EqualContainers(ConstRef a, ConstRef b)
{
    struct Frame
    {
        ConstRef a;
        ConstRef b;
        std::size_t next;
    };
    std::vector<Frame> frames;
    ConstRef currentA = a;
    ConstRef currentB = b;
    std::size_t next = 0;
    for (;;)
    {
        if ((currentA.array != nullptr) != (currentB.array != nullptr) || currentA.Size() != currentB.Size())
        {
            return false;
        }
        bool descended = false;
        while (next < currentA.Size())
        {
            const std::size_t index = next++;
            if (currentA.object && ElementAccess::MembersOf(*currentA.object)[index].name !=
                                       ElementAccess::MembersOf(*currentB.object)[index].name)
            {
                return false;
            }
            const UnknownElement& childA = currentA.Child(index);
            const UnknownElement& childB = currentB.Child(index);
            if (childA.GetKind() != childB.GetKind())
            {
                return false;
            }
            if (!IsContainer(childA))
            {
                if (!(ElementAccess::ValueOf(childA) == ElementAccess::ValueOf(childB)))
                {
                    return false;
                }
                continue;
            }
            frames.push_back(Frame{currentA, currentB, next});
            currentA = ContainerOf(childA);
            currentB = ContainerOf(childB);
            next = 0;
            descended = true;
            break;
        }
        if (descended)
        {
            continue;
        }
        if (frames.empty())
        {
            return true;
        }
        currentA = frames.back().a;
        currentB = frames.back().b;
        next = frames.back().next;
        frames.pop_back();
    }
}
} // namespace

const char* KindName(Kind kind) noexcept
{
    switch (kind)
    {
    case KIND_NULL:
        return "null";
    case KIND_BOOLEAN:
        return "boolean";
    case KIND_NUMBER:
        return "number";
    case KIND_STRING:
        return "string";
    case KIND_ARRAY:
        return "array";
    case KIND_OBJECT:
        return "object";
    }
    return "unknown";
}

UnknownElement::UnknownElement(const char* value)
{
    if (value)
    {
        m_value = String(value);
    }
}

UnknownElement::UnknownElement(Array value) : m_value(std::in_place_index<KIND_ARRAY>, std::move(value)) {}

UnknownElement::UnknownElement(Object value) : m_value(std::in_place_index<KIND_OBJECT>, std::move(value)) {}

UnknownElement::UnknownElement(const UnknownElement& other) : m_value(ShallowCopy(other.m_value))
{
    if (IsNonEmptyContainer(other))
    {
        CopyFrom(other);
    }
}

UnknownElement& UnknownElement::operator=(const UnknownElement& other)
{
    if (this != &other)
    {
        UnknownElement copy(other);
        m_value = std::move(copy.m_value);
    }
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept
{
    // other may live inside this element: take it out before the old value goes.
    UnknownElement taken(std::move(other));
    std::swap(m_value, taken.m_value);
    return *this;
}

// Fills this element, a shallow copy of other, with copies of other's descendants.
void UnknownElement::CopyFrom(const UnknownElement& other)
{
    struct Frame
    {
        ConstRef from;
        MutableRef to;
    };
    auto mutableOf = [](UnknownElement& element) {
        return MutableRef{element.GetIfArray(), element.GetIfObject()};
    };

    std::vector<Frame> frames;
    frames.push_back(Frame{ContainerOf(other), mutableOf(*this)});
    while (!frames.empty())
    {
        const Frame frame = frames.back();
        frames.pop_back();
        // Every child goes in first; the nested containers are filled afterwards. Each
        // container was made with room for all its children, so their addresses hold
        // while siblings are added.
        const std::size_t count = frame.from.Size();
        for (std::size_t index = 0; index < count; ++index)
        {
            const UnknownElement& source = frame.from.Child(index);
            UnknownElement child;
            child.m_value = ShallowCopy(source.m_value);
            UnknownElement* added;
            if (frame.from.array)
            {
                added = &frame.to.array->Append(std::move(child));
            }
            else
            {
                added = &frame.to.object->Append(ElementAccess::MembersOf(*frame.from.object)[index].name,
                                                 std::move(child));
            }
            if (IsNonEmptyContainer(source))
            {
                frames.push_back(Frame{ContainerOf(source), mutableOf(*added)});
            }
        }
    }
}

namespace
{
// Releases a deep tree without recursion and without allocating: descending into a
// child, the slot it leaves is reused to hold the link back to the parent chain, so
// the tree itself serves as the stack. The fallback for when the work list of
// DestroyChildren cannot grow.
void DestroyInPlace(UnknownElement& element) noexcept
{
    UnknownElement parents; // the chain of containers above current, null at the top
    UnknownElement current(std::move(element));
    for (;;)
    {
        if (IsNonEmptyContainer(current))
        {
            UnknownElement child = PopChild(current);
            if (IsNonEmptyContainer(child))
            {
                PushChildIntoFreedSlot(current, std::move(parents));
                parents = std::move(current);
                current = std::move(child);
            }
            // Otherwise the child is a scalar or an empty container and goes here.
            continue;
        }
        current = UnknownElement();
        if (parents.IsNull())
        {
            return;
        }
        current = std::move(parents);
        parents = PopChild(current);
    }
}

// The child lists still to be released: taking a container's list out of its element
// is a move of three pointers, and the element left behind is an empty container.
struct PendingLists
{
    std::vector<Array::Elements> arrays;
    std::vector<Object::Members> objects;

    // False when the list could not grow; the child is then left as it was.
    bool Take(UnknownElement& child) noexcept
    {
        try
        {
            if (Array* array = child.GetIfArray())
            {
                arrays.push_back(std::move(ElementAccess::ElementsOf(*array)));
            }
            else if (Object* object = child.GetIfObject())
            {
                objects.push_back(std::move(ElementAccess::MembersOf(*object)));
            }
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    // Releases whatever is left without allocating.
    void ReleaseInPlace() noexcept
    {
        for (Array::Elements& elements : arrays)
        {
            UnknownElement left{Array(std::move(elements))};
            DestroyInPlace(left);
        }
        for (Object::Members& members : objects)
        {
            UnknownElement left{Object(std::move(members))};
            DestroyInPlace(left);
        }
    }
};

// Takes the list of every non-empty container among the children, then drops the
// children, which are now scalars, nulls or empty containers.
template <typename Children, typename ElementOf>
bool Flatten(Children& children, PendingLists& pending, ElementOf elementOf) noexcept
{
    for (auto& child : children)
    {
        UnknownElement& element = elementOf(child);
        if (element.HasChildren() && !pending.Take(element))
        {
            // The children taken so far are empty; the rest go without the list.
            for (auto& rest : children)
            {
                DestroyInPlace(elementOf(rest));
            }
            children.clear();
            return false;
        }
    }
    children.clear();
    return true;
}
} // namespace

// Containers are taken apart one level at a time: the child lists of nested ones go
// onto a work list, so no destructor below runs this walk again. Should the list
// fail to grow, what is left is released without allocating.
void UnknownElement::DestroyChildren() noexcept
{
    PendingLists pending;
    const auto element = [](Member& member) -> UnknownElement& { return member.element; };
    const auto self = [](UnknownElement& child) -> UnknownElement& { return child; };
    // This container's own children first: one without nested containers allocates
    // nothing.
    Array* array = GetIfArray();
    bool growing = array != nullptr ? Flatten(ElementAccess::ElementsOf(*array), pending, self)
                                    : Flatten(ElementAccess::MembersOf(*GetIfObject()), pending, element);
    while (growing && !(pending.arrays.empty() && pending.objects.empty()))
    {
        if (!pending.objects.empty())
        {
            Object::Members members = std::move(pending.objects.back());
            pending.objects.pop_back();
            growing = Flatten(members, pending, element);
        }
        else
        {
            Array::Elements elements = std::move(pending.arrays.back());
            pending.arrays.pop_back();
            growing = Flatten(elements, pending, self);
        }
    }
    if (!growing)
    {
        DestroyInPlace(*this);
        pending.ReleaseInPlace();
    }
}

void UnknownElement::ThrowBadCast(Kind wanted) const
{
    auto withArticle = [](Kind kind)
    { return std::string(kind == KIND_ARRAY || kind == KIND_OBJECT ? "an " : "a ") + KindName(kind); };
    throw Exception("JSON element is " + withArticle(GetKind()) + ", not " + withArticle(wanted));
}

bool UnknownElement::AsBoolean() const
{
    if (const bool* value = GetIfBoolean())
    {
        return *value;
    }
    ThrowBadCast(KIND_BOOLEAN);
}

double UnknownElement::AsNumber() const
{
    if (const double* value = GetIfNumber())
    {
        return *value;
    }
    ThrowBadCast(KIND_NUMBER);
}

const String& UnknownElement::AsString() const
{
    if (const String* value = GetIfString())
    {
        return *value;
    }
    ThrowBadCast(KIND_STRING);
}

String& UnknownElement::AsString()
{
    if (String* value = std::get_if<KIND_STRING>(&m_value))
    {
        return *value;
    }
    ThrowBadCast(KIND_STRING);
}

const Array& UnknownElement::AsArray() const
{
    if (const Array* value = GetIfArray())
    {
        return *value;
    }
    ThrowBadCast(KIND_ARRAY);
}

Array& UnknownElement::AsArray()
{
    if (Array* value = GetIfArray())
    {
        return *value;
    }
    ThrowBadCast(KIND_ARRAY);
}

const Object& UnknownElement::AsObject() const
{
    if (const Object* value = GetIfObject())
    {
        return *value;
    }
    ThrowBadCast(KIND_OBJECT);
}

Object& UnknownElement::AsObject()
{
    if (Object* value = GetIfObject())
    {
        return *value;
    }
    ThrowBadCast(KIND_OBJECT);
}

const UnknownElement& UnknownElement::operator[](std::string_view name) const
{
    return AsObject()[name];
}

UnknownElement& UnknownElement::operator[](std::string_view name)
{
    if (IsNull())
    {
        m_value.emplace<KIND_OBJECT>();
    }
    return AsObject()[name];
}

const UnknownElement& UnknownElement::operator[](std::size_t index) const
{
    return AsArray()[index];
}

UnknownElement& UnknownElement::operator[](std::size_t index)
{
    return AsArray()[index];
}

bool operator==(const UnknownElement& a, const UnknownElement& b)
{
    if (a.GetKind() != b.GetKind())
    {
        return false;
    }
    if (!IsContainer(a))
    {
        return a.m_value == b.m_value;
    }
    return EqualContainers(ContainerOf(a), ContainerOf(b));
}

bool operator==(const Array& a, const Array& b)
{
    return EqualContainers(ConstRef{&a, nullptr}, ConstRef{&b, nullptr});
}

bool operator==(const Object& a, const Object& b)
{
    return EqualContainers(ConstRef{nullptr, &a}, ConstRef{nullptr, &b});
}
} // namespace json
