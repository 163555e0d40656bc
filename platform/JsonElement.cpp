/*
 * Compares, copies, grows and releases whole element trees without recursion, and gives elements
 * their casts and operators. Most of it works on the raw 16 bytes, choosing by tag, size and flags
 * what an element holds outside itself. Comparing and copying keep a work list on the heap, while
 * releasing uses the slots it has emptied as its stack. A block in an arena is walked on release
 * only once the arena was changed, and what moves out of an arena takes a reference on it.
 */
#include "platform/Json.h"

#include "platform/JsonArena.h"

#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace json
{
namespace
{
using Raw = ElementAccess;

// A view of either container, for walks that treat both alike.
struct ConstRef
{
    // Exactly one of the two must be set: Size and Child turn to object whenever array is null.
    const Array* array = nullptr;
    const Object* object = nullptr;

    std::size_t Size() const noexcept { return array ? array->Size() : object->Size(); }
    const UnknownElement& Child(std::size_t index) const noexcept
    {
        return array ? array->begin()[index] : object->begin()[index].element;
    }
};

ConstRef ContainerOf(const UnknownElement& element) noexcept
{
    // Both pointers are null for a scalar or a text, so callers test IsContainer first.
    return ConstRef{element.GetIfArray(), element.GetIfObject()};
}

bool IsContainer(const UnknownElement& element) noexcept
{
    return Raw::IsContainer(Raw::Raw(element));
}

// Elements of one kind that is not a container.
bool EqualScalars(const UnknownElement& a, const UnknownElement& b) noexcept
{
    // The callers have already found both kinds equal, so looking at a alone is enough.
    switch (a.GetKind())
    {
    case KIND_BOOLEAN:
        return *a.GetIfBoolean() == *b.GetIfBoolean();
    case KIND_NUMBER:
        // Compared as doubles: 0.0 equals -0.0, and a NaN differs even from itself.
        return *a.GetIfNumber() == *b.GetIfNumber();
    case KIND_STRING:
        return *a.GetIfString() == *b.GetIfString();
    default:
        // Two nulls, which have no value to differ in.
        return true;
    }
}

// Walks two containers side by side; a work list instead of recursion.
bool EqualContainers(ConstRef a, ConstRef b)
{
    // A pair of parents to go back to, with the index of the first child still to compare.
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
        // Equal sizes let one index serve both sides in the loop below. On the way back to a
        // parent the test runs again and passes as before.
        if ((currentA.array != nullptr) != (currentB.array != nullptr) || currentA.Size() != currentB.Size())
        {
            return false;
        }
        bool descended = false;
        while (next < currentA.Size())
        {
            const std::size_t index = next++;
            if (currentA.object && currentA.object->begin()[index].name != currentB.object->begin()[index].name)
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
                if (!EqualScalars(childA, childB))
                {
                    return false;
                }
                continue;
            }
            // next already points past this child. For [[1], 2] the frame stores next = 1, so
            // after [1] the walk goes on with the 2.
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

bool IsNullBytes(const unsigned char* raw) noexcept
{
    return raw[15] == detail::kKindTag + KIND_NULL;
}

// Whether releasing the container means visiting its children: always for a block of
// its own, only after a change for one in an arena.
bool NeedsWalk(const unsigned char* raw) noexcept
{
    // This also covers a null block, which has no arena address in front of it to read.
    if (Raw::Size(raw) == 0)
    {
        return false;
    }
    return (Raw::Flags(raw) & Raw::kInArena) == 0 || Arena::Of(Raw::Data(raw))->Changed();
}

// Frees the container's block or drops its reference on its arena; the children are
// gone already.
void FinishContainer(const unsigned char* raw) noexcept
{
    void* data = Raw::Data(raw);
    if (data == nullptr)
    {
        return;
    }
    // A block in an arena without a reference of its own needs nothing here: the document or the
    // element above it keeps the arena alive. Dropping a held reference may free the arena, and
    // this block with it, so data must not be used afterwards.
    const std::uint8_t flags = Raw::Flags(raw);
    if ((flags & Raw::kInArena) == 0)
    {
        ::operator delete(data);
    }
    else if (flags & Raw::kHoldsArena)
    {
        Arena::Of(data)->Release();
    }
}

// Takes the last child out of a container as bytes; a member's name goes.
void PopChild(unsigned char* container, unsigned char* child) noexcept
{
    // The container must not be empty. The reduced size is also the index of the last child. Its
    // bytes are taken without running the element's destructor, so whatever the slot owned now
    // belongs to child.
    const std::uint32_t size = Raw::Size(container) - 1;
    Raw::SetSize(container, size);
    if (Raw::IsObject(container))
    {
        Member& member = static_cast<Member*>(Raw::Data(container))[size];
        member.name.~String();
        std::memcpy(child, Raw::Raw(member.element), 16);
    }
    else
    {
        std::memcpy(child, Raw::Raw(static_cast<UnknownElement*>(Raw::Data(container))[size]), 16);
    }
}

// Puts bytes back into the slot PopChild just emptied.
void PushIntoFreedSlot(unsigned char* container, const unsigned char* child) noexcept
{
    const std::uint32_t size = Raw::Size(container);
    if (Raw::IsObject(container))
    {
        Member* member = static_cast<Member*>(Raw::Data(container)) + size;
        // PopChild destroyed the name of this slot and will do so again when the slot is popped
        // next, so it needs a valid one in between.
        new (&member->name) String();
        std::memcpy(Raw::Raw(member->element), child, 16);
    }
    else
    {
        std::memcpy(Raw::Raw(static_cast<UnknownElement*>(Raw::Data(container))[size]), child, 16);
    }
    Raw::SetSize(container, size + 1);
}

// A container, a text or a scalar as it is, the children aside: containers come
// empty with room for all of them, so that filling them never moves what they hold.
void EmptyCopy(const unsigned char* raw, unsigned char* out)
{
    const std::uint32_t size = Raw::Size(raw);
    // An empty container gets no block, so copying one allocates nothing.
    void* block = nullptr;
    if (size != 0)
    {
        block = ::operator new(size * (Raw::IsObject(raw) ? sizeof(Member) : sizeof(UnknownElement)));
    }
    // Counted as the copy fills it, which ends at its exact size.
    Raw::SetContainer(out, Raw::Tag(raw), block, 0, Raw::kExactCapacity, 0);
}

void ShallowCopy(const UnknownElement& from, UnknownElement& to)
{
    // to must own nothing, since its bytes are overwritten without a release. A container with
    // children arrives empty and is filled later by CopyTree.
    const unsigned char* raw = Raw::Raw(from);
    unsigned char* out = Raw::Raw(to);
    if (Raw::IsContainer(raw))
    {
        EmptyCopy(raw, out);
    }
    else if (from.IsString())
    {
        new (out) String(*from.GetIfString());
    }
    else
    {
        // Scalars hold nothing outside their 16 bytes.
        std::memcpy(out, raw, 16);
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
    // Reached only by a value outside the enumeration.
    return "unknown";
}

void ElementAccess::SetArenaText(String& string, const char* text, std::size_t size, Arena& arena)
{
    // A short text lives in the string itself and takes nothing from the arena. In both cases the
    // old content is overwritten, so the string must not own anything when it comes in.
    if (size <= String::kInlineCapacity)
    {
        std::memcpy(string.m_bytes, text, size);
        string.SetInlineSize(size);
        return;
    }
    // The size is kept in 32 bits, and the largest value is refused too: 4294967294 bytes is the
    // most that passes.
    if (size >= std::numeric_limits<std::uint32_t>::max())
    {
        throw std::length_error("JSON text is too long");
    }
    char* copy = arena.AllocateText(size);
    std::memcpy(copy, text, size);
    copy[size] = '\0';
    const auto size32 = static_cast<std::uint32_t>(size);
    // The pointer comes first, the size right after it and the mark in the last byte, where an
    // element keeps its tag. No reference is added, because the text stays within its document.
    std::memcpy(string.m_bytes, &copy, sizeof copy);
    std::memcpy(string.m_bytes + sizeof copy, &size32, sizeof size32);
    string.m_bytes[String::kInlineCapacity] = detail::kTextInArena;
}

void ElementAccess::TakeArenaReference(unsigned char* raw) noexcept
{
    if (raw[15] == detail::kTextInArena)
    {
        String& string = *std::launder(reinterpret_cast<String*>(raw));
        string.TakeArenaReference();
    }
    else if (IsContainer(raw) && Flags(raw) == kInArena)
    {
        // Only flags of exactly kInArena lead here. Once the container holds its reference they
        // are 3, so moving it again does not count it twice, and FinishContainer drops it once.
        Arena::Of(Data(raw))->AddReference();
        raw[13] = kInArena | kHoldsArena;
    }
}

void ElementAccess::Grow(unsigned char* raw, std::size_t count)
{
    const bool object = IsObject(raw);
    const std::size_t slot = object ? sizeof(Member) : sizeof(UnknownElement);
    const std::uint32_t size = Size(raw);
    if (count > std::numeric_limits<std::uint32_t>::max())
    {
        throw std::length_error("JSON container is too large");
    }
    // Asking for less than the present size must not cut children off.
    count = std::max<std::size_t>(count, size);
    // Only the shift is stored, so the capacity has to be a power of two: 5 children get 8 slots
    // and a shift of 3.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(count, 1));
    // Allocated before anything is changed, so a failure leaves the container as it was.
    void* block = ::operator new(capacity * slot);
    void* old = Data(raw);
    const std::uint8_t flags = Flags(raw);
    if (flags & kInArena)
    {
        // Out of the arena, the children must keep it alive themselves.
        Arena* arena = Arena::Of(old);
        // This container may itself be a child in the arena. Its new block is on the heap, and
        // only a walk at release will find and free it.
        arena->MarkChanged();
        for (std::uint32_t index = 0; index < size; ++index)
        {
            if (object)
            {
                Member& member = static_cast<Member*>(old)[index];
                TakeArenaReference(member.name.m_bytes);
                TakeArenaReference(Raw(member.element));
            }
            else
            {
                TakeArenaReference(Raw(static_cast<UnknownElement*>(old)[index]));
            }
        }
        // The bytes move together with the references just taken; the old slots are abandoned and
        // get no destructor.
        std::memcpy(block, old, size * slot);
        // This has to come last: it may be the final reference, and the old block would go before
        // it was copied.
        if (flags & kHoldsArena)
        {
            arena->Release();
        }
    }
    else if (old != nullptr)
    {
        // Ownership moves with the bytes, so only the old block is freed and no child is
        // destroyed.
        std::memcpy(block, old, size * slot);
        ::operator delete(old);
    }
    SetContainer(raw, raw[15], block, size, static_cast<std::uint8_t>(std::countr_zero(capacity)), 0);
}

void ElementAccess::DestroyChildren(unsigned char* raw, std::uint32_t from) noexcept
{
    const std::uint32_t size = Size(raw);
    for (std::uint32_t index = from; index < size; ++index)
    {
        if (IsObject(raw))
        {
            static_cast<Member*>(Data(raw))[index].~Member();
        }
        else
        {
            static_cast<UnknownElement*>(Data(raw))[index].~UnknownElement();
        }
    }
    // A start beyond the end drops nothing: with 3 children and from = 5 the size stays 3.
    SetSize(raw, std::min(size, from));
}

// Deep trees go without recursion and without allocating: descending into a child,
// the slot it leaves holds the link back to the parent chain, so the tree itself
// serves as the stack.
void ElementAccess::ReleaseTree(unsigned char* raw) noexcept
{
    // The innermost parent, or null at the top. Its last slot holds the parent above it, and so on
    // upwards.
    ElementBytes parents;
    SetNull(parents.raw);
    ElementBytes current;
    std::memcpy(current.raw, raw, 16);
    // The walk goes on with the copy in current; the caller's container is empty from here on.
    SetContainer(raw, raw[15], nullptr, 0, kExactCapacity, 0);
    for (;;)
    {
        if (NeedsWalk(current.raw))
        {
            ElementBytes child;
            PopChild(current.raw, child.raw);
            if (IsContainer(child.raw))
            {
                if (NeedsWalk(child.raw))
                {
                    // For [[[1]]] built by code, the outer array's slot gets the null and the
                    // middle one's slot gets the outer array. While the 1 is popped, parents is
                    // the middle array, and the way back up is read from those slots.
                    PushIntoFreedSlot(current.raw, parents.raw);
                    parents = current;
                    current = child;
                    continue;
                }
                // It is empty or lies in an unchanged arena, so no child of it has to be visited.
                FinishContainer(child.raw);
            }
            else if (child.raw[15] >= detail::kTextOnHeap && child.raw[15] < detail::kKindTag)
            {
                // ElementBytes has no destructor, so a text that holds something outside itself is
                // ended by hand.
                std::launder(reinterpret_cast<String*>(child.raw))->~String();
            }
            continue;
        }
        // A container is finished before its parent, so an arena reference held further up lasts
        // until the blocks below it have been read.
        FinishContainer(current.raw);
        if (IsNullBytes(parents.raw))
        {
            return;
        }
        current = parents;
        // The link was put into the last slot, so one pop brings it back. It must leave before the
        // walk resumes, or it would be released as if it were a child.
        PopChild(current.raw, parents.raw);
    }
}

void ElementAccess::CopyTree(const unsigned char* from, unsigned char* to)
{
    struct Frame
    {
        const unsigned char* from;
        unsigned char* to;
    };
    std::vector<Frame> frames;
    // to must already have a block with room for every child, as EmptyCopy makes it. The block
    // never moves while it is filled, so the addresses kept in the frames stay valid.
    frames.push_back(Frame{from, to});
    while (!frames.empty())
    {
        const Frame frame = frames.back();
        frames.pop_back();
        const bool object = IsObject(frame.from);
        const std::uint32_t count = Size(frame.from);
        for (std::uint32_t index = 0; index < count; ++index)
        {
            // Each child is counted once it is a valid null, so that a copy cut short
            // by a failure is released as far as it got.
            UnknownElement* added;
            if (object)
            {
                const Member& source = static_cast<const Member*>(Data(frame.from))[index];
                Member* member = static_cast<Member*>(Data(frame.to)) + index;
                // If copying the name throws, the slot is not counted yet and the release will not
                // touch it.
                new (&member->name) String(source.name);
                new (&member->element) UnknownElement();
                added = &member->element;
            }
            else
            {
                added = new (static_cast<UnknownElement*>(Data(frame.to)) + index) UnknownElement();
            }
            SetSize(frame.to, index + 1);
            const UnknownElement& source = Child(frame.from, index);
            ShallowCopy(source, *added);
            // An empty container is complete after ShallowCopy. The others are filled in whatever
            // order the list gives them, since each already has its slot.
            if (IsContainer(Raw(source)) && Size(Raw(source)) != 0)
            {
                frames.push_back(Frame{Raw(source), Raw(*added)});
            }
        }
    }
}

void ElementAccess::CopyTreeInto(const unsigned char* from, UnknownElement& to)
{
    // Outside the try block: if this allocation fails, to has not been written and is still null.
    EmptyCopy(from, to.m_raw);
    try
    {
        CopyTree(from, to.m_raw);
    }
    catch (...)
    {
        // Frees the part copied so far, which the sizes describe correctly at every step, and
        // makes to null again.
        to.Release();
        throw;
    }
}

UnknownElement::UnknownElement(const char* value)
{
    SetNull();
    if (value)
    {
        new (m_raw) String(value);
    }
}

UnknownElement::UnknownElement(const UnknownElement& other)
{
    SetNull();
    // Only a container with children needs the tree walk and its work list.
    if (other.HasChildren())
    {
        ElementAccess::CopyTreeInto(other.m_raw, *this);
    }
    else
    {
        ShallowCopy(other, *this);
    }
}

UnknownElement& UnknownElement::operator=(const UnknownElement& other)
{
    if (this != &other)
    {
        // The copy is complete before the old value goes. A failure therefore leaves this element
        // as it was, and other may be one of its own descendants. The old value is released with
        // copy.
        UnknownElement copy(other);
        std::swap(m_raw, copy.m_raw);
    }
    return *this;
}

UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept
{
    // other may live inside this element: take it out before the old value goes.
    UnknownElement taken(std::move(other));
    std::swap(m_raw, taken.m_raw);
    return *this;
}

void UnknownElement::TakeArenaReference() noexcept
{
    ElementAccess::TakeArenaReference(m_raw);
}

void UnknownElement::Release() noexcept
{
    if (IsString())
    {
        As<String>()->~String();
    }
    else if (ElementAccess::IsContainer(m_raw))
    {
        ElementAccess::ReleaseTree(m_raw);
    }
    // ReleaseTree leaves an empty container and the destructor of a text leaves no usable one. As
    // a null the element can be destroyed or released again without effect.
    SetNull();
}

void UnknownElement::ThrowBadCast(Kind wanted) const
{
    auto withArticle = [](Kind kind)
    { return std::string(kind == KIND_ARRAY || kind == KIND_OBJECT ? "an " : "a ") + KindName(kind); };
    // A number read as an array gives "JSON element is a number, not an array".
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
    if (IsString())
    {
        String* value = As<String>();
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
    // Handing out the container marks no arena; its non-const begin() does so once the children
    // are reached.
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
        // A null owns nothing, so the object can be built right over it. With doc null,
        // doc["a"]["b"] makes doc an object, appends "a" as null, turns that into an object as
        // well and appends "b". Any other kind is left to AsObject, which throws unless it is an
        // object.
        new (m_raw) Object();
    }
    return AsObject()[name];
}

const UnknownElement& UnknownElement::operator[](std::size_t index) const
{
    return AsArray()[index];
}

UnknownElement& UnknownElement::operator[](std::size_t index)
{
    // Unlike access by name, this does not convert a null element: AsArray throws for it.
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
        return EqualScalars(a, b);
    }
    // The kinds are equal here, so both views have the same one of their two pointers set.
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
