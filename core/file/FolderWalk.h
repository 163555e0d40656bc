#pragma once
// Folders reached one component at a time, never through a symbolic link. An elevated
// run opens what it writes this way: a folder on the way that the invoking user owns can
// be swapped for a link at any moment, and a path handed to open() would follow it; a
// walk by descriptors with O_NOFOLLOW at every step cannot be redirected, not even by a
// swap in the middle of it.

#include <cstddef>

namespace Halvorne::File
{
// The folder named by the first length bytes of path (all of it when it holds no
// terminator before), as an O_PATH descriptor: from "/" for an absolute path, else from
// the working folder. Empty components and "." are skipped. -1 with errno set: ENOTDIR
// or ELOOP where a component is a link (or no folder), ENAMETOOLONG for a component
// longer than a name may be.
[[nodiscard]] int OpenFolderWithoutLinks(const char* path, std::size_t length);

// The folder that holds path's last component, opened as above; *leaf is set to that
// component (inside path). -1 with errno set, and EINVAL for a path that ends in '/'.
[[nodiscard]] int OpenParentWithoutLinks(const char* path, const char** leaf);
} // namespace Halvorne::File
