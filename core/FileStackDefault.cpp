// FileStack_Default, the bottom layer: every operation answers false without touching
// the error state, except Shutdown, which answers true.
#include "core/FileStack.h"

namespace Halvorne::File
{
namespace
{
bool Refuse(StackLayer**, StackRequest*)
{
    return false;
}

bool Shutdown(StackLayer**, StackRequest*)
{
    return true;
}
} // namespace

const StackHandlerTable FileStack_Default = {{
    Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse,
    Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse,
    Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse,
    Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Refuse, Shutdown,
}};
} // namespace Halvorne::File
