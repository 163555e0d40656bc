// FileStack_Default, the bottom layer: every operation answers false without touching
// the error state, except Shutdown, which answers true.
#include "core/file/FileStack.h"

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

constexpr StackHandlerTable MakeDefaultTable()
{
    StackHandlerTable table{};
    for (StackHandler& handler : table.handlers)
    {
        handler = Refuse;
    }
    table.handlers[STACK_OP_SHUTDOWN / 4] = Shutdown;
    return table;
}
} // namespace

constinit const StackHandlerTable FileStack_Default = MakeDefaultTable();
} // namespace Halvorne::File
