#pragma once
// Runs a test of the running test program again from inside an application bundle of
// its own: "<folder>/Test.app/Contents/MacOS/<program>" in a fresh folder, so that
// what the program writes "next to the application bundle" lands in that folder.
//
// The test run in the bundle is an ordinary test that skips itself unless InBundle()
// is true:
//   TEST(ThingInBundle, WritesItsFile) { if (!TestSupport::InBundle()) GTEST_SKIP(); ... }
//   TEST(Thing, WritesNextToTheBundle) {
//       TestSupport::TestBundle bundle;
//       ASSERT_EQ(bundle.Run("ThingInBundle.WritesItsFile"), 0);
//       ... read bundle.Folder() + "file" ...
//   }

#include "tests/support/TempDir.h"

#include <string>

namespace TestSupport
{
// True in a program started by TestBundle::Run.
bool InBundle();

class TestBundle
{
public:
    // Links (or copies) the running program into the bundle; aborts on failure.
    TestBundle();

    // The folder holding Test.app, with its trailing '/'.
    std::string Folder() const { return m_dir.Path() + "/"; }
    // Runs the program in the bundle with only the named test; gives its exit status,
    // or -1 when it did not exit normally.
    int Run(const std::string& test) const;

private:
    TempDir m_dir;
    std::string m_executable;
};
} // namespace TestSupport
