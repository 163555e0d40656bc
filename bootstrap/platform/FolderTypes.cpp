/*
 * Answers from a constant table whose row order is the mapping from kind to request, so a new row
 * belongs at the end.
 */
#include "bootstrap/platform/FolderTypes.h"

#include <iterator>

namespace Bootstrapper::Platform
{
namespace
{
struct FolderRequest
{
    int domain;
    Halvorne::u32 type;
    bool create;
};

// Indexed by kind - 2.
constexpr FolderRequest kRequests[] = {
    {FOLDER_DOMAIN_ON_APPROPRIATE_DISK, kFolderTypeDesktop, false},
    {FOLDER_DOMAIN_USER, kFolderTypeDocuments, true},
    {FOLDER_DOMAIN_USER, kFolderTypePreferences, true},
    {FOLDER_DOMAIN_USER, kFolderTypeSharedUserData, true},
    {FOLDER_DOMAIN_ON_APPROPRIATE_DISK, kFolderTypeFonts, true},
};
constexpr int kFirstKind = 2;
} // namespace

void GetFolderTypeFor(int kind, int& domain, Halvorne::u32& type, bool& create)
{
    // The upper bound follows the table's size: five rows accept kinds 2 to 6, and kind 6 reads
    // row 4.
    if (kind < kFirstKind || kind >= kFirstKind + static_cast<int>(std::size(kRequests)))
    {
        return;
    }
    const FolderRequest& request = kRequests[kind - kFirstKind];
    domain = request.domain;
    type = request.type;
    create = request.create;
}
} // namespace Bootstrapper::Platform
