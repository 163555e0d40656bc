#include "gui/shell/ChosenFolder.h"

#include "core/text/PathText.h"

#include <cstring>
#include <vector>

namespace ui
{
bool JoinChosenFolder(const std::string& chosen, const std::string& subfolder, std::string& path)
{
    // Texts holding NUL would be cut by the C join without it noticing.
    if (std::memchr(chosen.data(), 0, chosen.size()) != nullptr ||
        std::memchr(subfolder.data(), 0, subfolder.size()) != nullptr)
    {
        return false;
    }
    std::vector<char> joined(kChosenFolderBytes, '\0');
    if (!Halvorne::File::JoinPathChecked(joined.data(), kChosenFolderBytes, chosen.c_str(), subfolder.c_str()))
    {
        return false;
    }
    path = joined.data();
    return true;
}
} // namespace ui
