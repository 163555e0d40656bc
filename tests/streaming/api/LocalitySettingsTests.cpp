// The locality settings: the factory partial files make their bitfields with.
#include "streaming/api/Streaming.h"

#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/partial/PartialFile.h"

#include "tests/support/TempDir.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
// Reports its own deletion through a counter of the test, which must therefore outlive the
// factory.
struct CountingFactory : Storage::LocalBitfieldFactory
{
    explicit CountingFactory(int* deleted) : m_deleted(deleted) {}
    ~CountingFactory() override { ++*m_deleted; }
    int* m_deleted;
};

// The factory is a process-wide setting; restoring it in a destructor works also when an assertion
// leaves the test early.
struct RestoreBuiltIn
{
    ~RestoreBuiltIn() { SetBitfieldFactory(Storage::GetBuiltInBitfieldFactory()); }
};
} // namespace

TEST(LocalitySettings, InstallingAFactoryDeletesThePreviousUnlessBuiltIn)
{
    RestoreBuiltIn restore;
    int deleted = 0;
    // Ownership passes to the setting, so the test does not delete the factory itself.
    SetBitfieldFactory(new CountingFactory(&deleted));
    EXPECT_EQ(deleted, 0) << "the built-in one is never deleted";
    SetBitfieldFactory(new CountingFactory(&deleted));
    EXPECT_EQ(deleted, 1);
    // Takes the second factory out while the counter it points to is still in scope.
    ClearBitfieldFactory();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(Storage::GetBitfieldFactory(), nullptr);
    ClearBitfieldFactory(); // nothing installed: nothing to delete
    EXPECT_EQ(deleted, 2);
}

TEST(LocalitySettings, ModeOneKeepsTheFactoryAndAnyOtherSharesBitfields)
{
    RestoreBuiltIn restore;
    SetStreamingLocalityMode(1);
    EXPECT_EQ(Storage::GetBitfieldFactory(), Storage::GetBuiltInBitfieldFactory());
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    SetStreamingLocalityMode(2);
    EXPECT_NE(dynamic_cast<Storage::SharedLocalityFactory*>(Storage::GetBitfieldFactory()), nullptr);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    // The soft limit is raised to 10240 or to the hard limit if that is lower: a hard limit of
    // 4096 gives 4096, one of 65536 gives 10240.
    EXPECT_EQ(after.rlim_cur, before.rlim_max < 10240 ? before.rlim_max : 10240);
    // The limit holds for the whole process, so later tests would inherit it.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(LocalitySettings, WithoutAFactoryNoPartialFileIsSetUp)
{
    RestoreBuiltIn restore;
    TestSupport::TempDir dir;
    File::StackLayer* stack = nullptr;
    File::AcquireFileStack(&stack);
    Storage::SetPartialOpenQuickRetries(true);
    // Has to come before the open, which asks the installed factory for a bitfield.
    ClearBitfieldFactory();
    std::unique_ptr<Storage::PartialFile> partial(
        Storage::OpenPartialFile(&stack, (dir / "None.bin").c_str(), 100, 1, 64, nullptr));
    EXPECT_EQ(partial, nullptr);
    Storage::SetPartialOpenQuickRetries(false);
    (void)File::ReleaseLayer(stack);
}
