/*
 * Hands the path, buffer and limit unchanged to ReadRegularFile and returns its answer.
 */
#include "platform/TextFile.h"

#include "platform/RegularOpen.h"

namespace Halvorne::Platform
{
bool ReadTextFile(const char* path, std::string* out, std::size_t limit)
{
    return ReadRegularFile(path, out, limit);
}
} // namespace Halvorne::Platform
