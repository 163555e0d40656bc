#pragma once
// Intrusive reference counting: RefCounted is the base of objects whose count lives in
// the object itself, and RefPtr<T> holds one reference to such an object.
//
// A new object's count is 0; whoever creates it takes the first reference (AddRef, or
// by putting it into a RefPtr). Counts change atomically, so references may be taken
// and dropped on any thread; the object is deleted on the thread that drops the last.

#include "core/sync/Lock.h"

#include <type_traits>
#include <utility>

namespace Halvorne::Lock
{
class RefCounted
{
public:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // The new count.
    static int AddRef(RefCounted* object) { return AtomicIncrement(&object->m_refCount); }
    // Drops one reference and deletes the object when that was the last one. The new
    // count: the caller must not touch the object after a result of 0. Null gives 0.
    static int Release(RefCounted* object);

    int AddRef() { return AddRef(this); }
    // Takes a reference only while the count is above 0: a registry that keeps plain
    // pointers to objects that remove themselves when they die uses it to never revive
    // one whose last reference is already gone.
    [[nodiscard]] static bool AddRefIfAlive(RefCounted* object);
    // The count at this moment; only meaningful while no other thread changes it.
    [[nodiscard]] int RefCount() const;

private:
    int m_refCount = 0;
};

// Holds one reference to a RefCounted object (or nothing).
template <typename T>
class RefPtr
{
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes a reference of its own.
    explicit RefPtr(T* object) : m_object(object)
    {
        if (m_object != nullptr)
        {
            RefCounted::AddRef(m_object);
        }
    }
    RefPtr(const RefPtr& other) : RefPtr(other.m_object) {}
    RefPtr(RefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& other) : RefPtr(other.Get())
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(RefPtr<U>&& other) noexcept : m_object(other.Detach())
    {
    }
    ~RefPtr() { Reset(); }

    RefPtr& operator=(const RefPtr& other)
    {
        RefPtr(other).Swap(*this);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept
    {
        RefPtr(std::move(other)).Swap(*this);
        return *this;
    }

    // Takes over a reference the caller already holds (no AddRef).
    [[nodiscard]] static RefPtr Adopt(T* object)
    {
        RefPtr result;
        result.m_object = object;
        return result;
    }

    // Drops the held reference, then holds object (taking a reference of its own).
    void Reset(T* object = nullptr)
    {
        if (object != nullptr)
        {
            RefCounted::AddRef(object);
        }
        T* previous = std::exchange(m_object, object);
        if (previous != nullptr)
        {
            RefCounted::Release(previous);
        }
    }
    // Gives the held reference to the caller, who must Release it.
    [[nodiscard]] T* Detach() { return std::exchange(m_object, nullptr); }
    void Swap(RefPtr& other) noexcept { std::swap(m_object, other.m_object); }

    [[nodiscard]] T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.m_object == b.m_object; }
    friend bool operator==(const RefPtr& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    T* m_object = nullptr;
};

// A new object in a RefPtr (count 1).
template <typename T, typename... Args>
[[nodiscard]] RefPtr<T> MakeRef(Args&&... args)
{
    return RefPtr<T>(new T(std::forward<Args>(args)...));
}
} // namespace Halvorne::Lock
