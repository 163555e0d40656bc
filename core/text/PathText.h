#pragma once
// Path texts: join, split, separators and extensions, on caller-owned buffers.
//
// '/' and '\' are both separators; where a helper must pick one it takes the first that
// occurs in the path, or '/' when there is none. Writers stay within the size they are
// given, always terminate and cut silently: a caller that must not act on a cut path
// checks the length itself.

#include "core/base/Types.h"

namespace Halvorne::File
{
// base, then relative without its leading separators; every separator then takes the
// style of the first one. base may be dst itself; relative must not overlap dst.
char* JoinPath(char* dst, u32 size, const char* base, const char* relative);
// JoinPath when the whole result fits size with its terminator; otherwise false and dst
// is left as it was, so a path that does not fit is never acted on.
[[nodiscard]] bool JoinPathChecked(char* dst, u32 size, const char* base, const char* relative);
// Makes the path end in one separator (0: the path's own style). In a full buffer the
// separator takes the place of the last character.
void AddTrailingSeparator(char* path, u32 size, char separator);
// Cuts one trailing separator; gives the length before cutting.
u32 RemoveTrailingSeparator(char* path);
// out may be path itself. Null for a null out or a size below 1.
char* NormalizeSeparators(const char* path, char* out, int size);
// Every '\' becomes '/'. out may be path itself.
char* ToPosixPath(const char* path, char* out, int size);
// The folder part (through the last separator) and the name part, each bounded; gives
// the position of nameOut's terminator. dirOut may be path itself.
char* SplitPath(const char* path, char* dirOut, int dirSize, char* nameOut, u32 nameSize);

// Positions inside path; the empty text for a null path.
[[nodiscard]] const char* GetFileNamePart(const char* path);
// After the last '.' of the last component; the end of the text when it has none.
[[nodiscard]] const char* GetExtension(const char* path);
// skip characters after that '.', never past the end of the text.
[[nodiscard]] const char* GetExtensionAt(const char* path, int skip);
// The last '.' of the last component, or the end of the text.
[[nodiscard]] const char* FindExtension(const char* path);
[[nodiscard]] char GetSeparatorChar(const char* path);
} // namespace Halvorne::File
