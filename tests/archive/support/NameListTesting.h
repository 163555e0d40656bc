#pragma once
// Gives an open archive a name pool without reading its "(listfile)": the names are
// interned as if a listfile had listed them, in that order.

#include "archive/handles/ArchiveTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ArchiveTest
{
inline void GiveNames(ArchiveHandle handle, const std::vector<std::string>& names)
{
    System_Vorna::ArchiveLock lock(handle);
    ASSERT_TRUE(lock);
    lock->names.poolCreated = true;
    for (const std::string& name : names)
    {
        ASSERT_NE(lock->names.pool.Intern(name.c_str()), nullptr);
    }
}
} // namespace ArchiveTest
