/*
 * Follows an intrusive reference count that starts at 0, with AddRef and Release returning the new
 * value and the Release that reaches 0 deleting the object. Test objects report their destruction
 * through a pointer to a caller's variable, which therefore has to outlive them. The same counts
 * are then traced through the owning pointer as it is copied, moved, assigned, adopted and
 * detached.
 */
#include "core/memory/RefCounted.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Halvorne::Lock;

namespace
{
// Counts its destructions in a caller's counter.
class Tracked : public RefCounted
{
public:
    explicit Tracked(int* destroyed) : m_destroyed(destroyed) {}
    ~Tracked() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class Derived : public Tracked
{
public:
    using Tracked::Tracked;
};

TEST(RefCounted, ReleaseKeepsUntilTheLastReference)
{
    int destroyed = 0;
    auto* object = new Tracked(&destroyed);
    EXPECT_EQ(object->RefCount(), 0) << "a new object holds no reference";
    EXPECT_EQ(RefCounted::AddRef(object), 1);
    EXPECT_EQ(object->AddRef(), 2);

    EXPECT_EQ(RefCounted::Release(object), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->RefCount(), 1);

    // This call deletes the object, so from here on just the counter may be read.
    EXPECT_EQ(RefCounted::Release(object), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, ReleaseOfNullDoesNothing)
{
    EXPECT_EQ(RefCounted::Release(nullptr), 0);
}

TEST(RefPtr, HoldsOneReferencePerOwner)
{
    int destroyed = 0;
    {
        RefPtr<Tracked> first(new Tracked(&destroyed));
        EXPECT_EQ(first->RefCount(), 1);
        {
            RefPtr<Tracked> second = first;
            EXPECT_EQ(first->RefCount(), 2);
            RefPtr<Tracked> third = std::move(second);
            EXPECT_FALSE(second);
            EXPECT_EQ(first->RefCount(), 2) << "a move hands the reference over";
            EXPECT_EQ(third, first);
        }
        EXPECT_EQ(first->RefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefPtr, AssignmentAndResetReleaseThePreviousObject)
{
    int destroyedA = 0;
    int destroyedB = 0;
    RefPtr<Tracked> a = MakeRef<Tracked>(&destroyedA);
    RefPtr<Tracked> b = MakeRef<Tracked>(&destroyedB);

    // The old object of a loses its sole reference and dies, while the object of b gains a second
    // one.
    a = b;
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(b->RefCount(), 2);

    RefPtr<Tracked>& same = a;
    a = same; // self-assignment keeps the object
    EXPECT_EQ(b->RefCount(), 2);

    a.Reset();
    b.Reset();
    EXPECT_EQ(destroyedB, 1);
    EXPECT_EQ(a, nullptr);
}

TEST(RefPtr, AdoptAndDetachHandReferencesOver)
{
    int destroyed = 0;
    auto* object = new Derived(&destroyed);
    // This is the reference that Adopt takes over below; without it the count would still be 0.
    RefCounted::AddRef(object);
    {
        RefPtr<Derived> adopted = RefPtr<Derived>::Adopt(object);
        EXPECT_EQ(object->RefCount(), 1) << "Adopt takes no reference of its own";
        RefPtr<Tracked> base = adopted; // converts to a pointer to the base
        EXPECT_EQ(object->RefCount(), 2);
        // Detach empties the pointer without releasing, so its reference now has to be given back
        // by hand. That takes the count from 2 to 1, and the end of the block drops the last one.
        Tracked* raw = base.Detach();
        EXPECT_FALSE(base);
        EXPECT_EQ(RefCounted::Release(raw), 1);
    }
    EXPECT_EQ(destroyed, 1);
}
} // namespace

namespace
{
// Asks for a reference on itself while it is being destroyed, as a registry lookup
// racing with the last release would.
class Dying : public RefCounted
{
public:
    explicit Dying(bool* revived) : m_revived(revived) {}
    // The count is already 0 when the destructor runs, so the request has to be refused.
    ~Dying() override { *m_revived = AddRefIfAlive(this); }

private:
    bool* m_revived;
};
} // namespace

TEST(RefCounted, AddRefIfAliveNeverRevivesAnObjectWhoseLastReferenceWent)
{
    // Starts as true, so a false at the end shows both that the destructor ran and that it was
    // refused.
    bool revived = true;
    auto* object = new Dying(&revived);
    EXPECT_FALSE(RefCounted::AddRefIfAlive(object)) << "a new object has no reference to share yet";
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_TRUE(RefCounted::AddRefIfAlive(object));
    EXPECT_EQ(object->RefCount(), 2);
    EXPECT_EQ(RefCounted::Release(object), 1);
    EXPECT_EQ(RefCounted::Release(object), 0);
    EXPECT_FALSE(revived);
    EXPECT_FALSE(RefCounted::AddRefIfAlive(nullptr));
}
