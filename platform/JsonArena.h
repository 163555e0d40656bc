#pragma once
// The arena a read document lives in, and the raw handling of elements that the model's
// own files share. Not for callers of the model.
//
// Every block of children and every long text in an arena comes after the arena's
// address, so that whatever points at one finds the arena. The document's root holds
// one reference; an element moved out of the document takes one more, so that it stays
// valid after the document goes. Children inside the arena hold none: their document
// (or the element moved out above them) keeps the arena alive.
//
// Until anything in the arena is reached through a non-const path, its blocks hold
// nothing but scalars, texts and other blocks of the same arena, so releasing the last
// reference frees the chunks without visiting the elements. After that, releasing walks
// the elements first, since they may then hold blocks, texts or references of their own.

#include "platform/Json.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace json
{
class Arena
{
public:
    // Starts with one reference, for the document being read into it. The first chunk
    // is sized for a text of that many bytes.
    explicit Arena(std::size_t textBytes) noexcept;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Room for bytes, 8-aligned, after the arena's address.
    [[nodiscard]] void* AllocateBlock(std::size_t bytes);
    // Room for size bytes and a NUL after the arena's address; not aligned.
    [[nodiscard]] char* AllocateText(std::size_t size);

    [[nodiscard]] static Arena* Of(const void* allocation) noexcept
    {
        Arena* arena;
        std::memcpy(&arena, static_cast<const unsigned char*>(allocation) - sizeof arena, sizeof arena);
        return arena;
    }

    void AddReference() noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            Free();
        }
    }
    void MarkChanged() noexcept { m_changed.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool Changed() const noexcept { return m_changed.load(std::memory_order_relaxed); }

private:
    struct Chunk
    {
        Chunk* next;
    };

    ~Arena() = default;
    void Free() noexcept;
    [[nodiscard]] unsigned char* AllocateWithAddress(std::size_t bytes, std::size_t alignment);
    [[nodiscard]] unsigned char* NewChunk(std::size_t bytes, bool current);

    std::atomic<std::uint32_t> m_references{1};
    std::atomic<bool> m_changed{false};
    unsigned char* m_at = nullptr;
    unsigned char* m_end = nullptr;
    Chunk* m_chunks = nullptr;
    std::size_t m_nextChunkBytes;
};

// The bytes of an element or a text outside any element, as the walks and the reader
// move them about: that is all an element is.
struct ElementBytes
{
    alignas(8) unsigned char raw[16];
};

// The bytes of an array, an object or an element, which share one layout for
// containers: the block at 0, the u32 size at 8, the capacity's shift at 12, the flags
// at 13 and the tag at 15.
class ElementAccess
{
public:
    static constexpr std::uint8_t kInArena = 1;    // the block is in an arena
    static constexpr std::uint8_t kHoldsArena = 2; // and this container holds a reference on it
    static constexpr std::uint8_t kExactCapacity = 0xFF;

    static unsigned char* Raw(UnknownElement& element) noexcept { return element.m_raw; }
    static const unsigned char* Raw(const UnknownElement& element) noexcept { return element.m_raw; }
    template <typename Container>
    static unsigned char* Raw(Container& container) noexcept
    {
        return reinterpret_cast<unsigned char*>(&container);
    }
    template <typename Container>
    static const unsigned char* Raw(const Container& container) noexcept
    {
        return reinterpret_cast<const unsigned char*>(&container);
    }

    static unsigned char Tag(const unsigned char* raw) noexcept { return raw[15]; }
    static bool IsContainer(const unsigned char* raw) noexcept
    {
        return raw[15] >= detail::kKindTag + KIND_ARRAY;
    }
    static bool IsObject(const unsigned char* raw) noexcept { return raw[15] == detail::kKindTag + KIND_OBJECT; }
    static void* Data(const unsigned char* raw) noexcept
    {
        void* data;
        std::memcpy(&data, raw, sizeof data);
        return data;
    }
    static std::uint32_t Size(const unsigned char* raw) noexcept
    {
        std::uint32_t size;
        std::memcpy(&size, raw + 8, sizeof size);
        return size;
    }
    static void SetSize(unsigned char* raw, std::uint32_t size) noexcept { std::memcpy(raw + 8, &size, sizeof size); }
    static std::uint8_t Flags(const unsigned char* raw) noexcept { return raw[13]; }
    static std::size_t Capacity(const unsigned char* raw) noexcept
    {
        if (Data(raw) == nullptr)
        {
            return 0;
        }
        return raw[12] == kExactCapacity ? Size(raw) : std::size_t{1} << raw[12];
    }
    // A container of that tag over a block.
    static void SetContainer(unsigned char* raw, unsigned char tag, void* data, std::uint32_t size,
                             std::uint8_t shift, std::uint8_t flags) noexcept
    {
        std::memcpy(raw, &data, sizeof data);
        SetSize(raw, size);
        raw[12] = shift;
        raw[13] = flags;
        raw[14] = 0;
        raw[15] = tag;
    }
    static void SetNull(unsigned char* raw) noexcept
    {
        std::memset(raw, 0, 15);
        raw[15] = detail::kKindTag + KIND_NULL;
    }
    // Written in place: an element made elsewhere and copied in whole would be read
    // back as 16 bytes just after its narrower stores, which the processor stalls on.
    static void SetNumber(unsigned char* raw, double value) noexcept
    {
        std::memcpy(raw, &value, sizeof value);
        std::memset(raw + 8, 0, 7);
        raw[15] = detail::kKindTag + KIND_NUMBER;
    }
    static void SetBoolean(unsigned char* raw, bool value) noexcept
    {
        std::memset(raw, 0, 15);
        raw[0] = value ? 1 : 0;
        raw[15] = detail::kKindTag + KIND_BOOLEAN;
    }
    static UnknownElement& Child(const unsigned char* raw, std::size_t index) noexcept
    {
        return IsObject(raw) ? static_cast<Member*>(Data(raw))[index].element
                             : static_cast<UnknownElement*>(Data(raw))[index];
    }
    static String& StringOf(UnknownElement& element) noexcept { return *element.As<String>(); }

    // A text of the arena that its document holds.
    static void SetArenaText(String& string, const char* text, std::size_t size, Arena& arena);
    // An element or text moved out of its arena now holds the arena itself.
    static void TakeArenaReference(unsigned char* raw) noexcept;
    // Marks the container's arena as changed, if it has one.
    static void MarkChanged(const unsigned char* raw) noexcept
    {
        if (Flags(raw) & kInArena)
        {
            Arena::Of(Data(raw))->MarkChanged();
        }
    }
    // Makes room for at least count children in a block of this container's own on the
    // heap, taking it out of its arena.
    static void Grow(unsigned char* raw, std::size_t count);
    // Releases a container's children and its block; the container is left empty.
    static void ReleaseTree(unsigned char* raw) noexcept;
    // Fills the null to with a deep copy of from, children on the heap; throws when
    // memory runs out, leaving to complete as far as it got.
    static void CopyTree(const unsigned char* from, unsigned char* to);
    // Fills the null to with a deep copy of the container from, or leaves it null and
    // throws.
    static void CopyTreeInto(const unsigned char* from, UnknownElement& to);
    static void SwapBytes(void* a, void* b) noexcept
    {
        unsigned char swap[16];
        std::memcpy(swap, a, 16);
        std::memcpy(a, b, 16);
        std::memcpy(b, swap, 16);
    }
    // Drops the children from index on, in place.
    static void DestroyChildren(unsigned char* raw, std::uint32_t from) noexcept;

    // The life of an Array or Object (Container), with Items its children (elements or
    // members): the two share every step but their child type.
    // Moves the items into a block of the container's own on the heap.
    template <typename Container, typename Items>
    static void Fill(Container& container, Items& items)
    {
        if (items.empty())
        {
            return;
        }
        Grow(Raw(container), items.size());
        for (auto& item : items)
        {
            new (container.m_data + container.m_size) typename Items::value_type(std::move(item));
            ++container.m_size;
        }
    }
    // A deep copy of other, children on the heap, into the empty container.
    template <typename Container>
    static void CopyInto(Container& container, const Container& other)
    {
        if (other.Empty())
        {
            return;
        }
        UnknownElement copy;
        CopyTreeInto(Raw(other), copy);
        std::memcpy(static_cast<void*>(&container), Raw(copy), sizeof container);
        SetNull(Raw(copy));
    }
    // Takes other's children into the empty container; other is left empty, and a block
    // of an arena keeps that arena alive.
    template <typename Container>
    static void MoveInto(Container& container, Container& other) noexcept
    {
        std::memcpy(static_cast<void*>(&container), &other, sizeof container);
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_flags = 0;
        TakeArenaReference(Raw(container));
    }
    template <typename Container>
    static void Release(Container& container) noexcept
    {
        if (container.m_data != nullptr)
        {
            ReleaseTree(Raw(container));
        }
    }
};
} // namespace json
