#pragma once
// The guarded forms of the holder operations on the process-wide slot (internal to
// the file stack). Each runs under the slot's writer lock and bumps the slot's
// generation, so every thread's borrowed reference is refreshed on its next call.

#include "core/file/FileStack.h"

namespace Halvorne::File::Detail
{
void ReplaceGlobal(StackLayer* layer);
[[nodiscard]] bool PushGlobal(const StackHandlerTable* table);
[[nodiscard]] bool PopGlobal(const StackHandlerTable* table);
// Refers to the module registration (FileModule.cpp), so every program that uses the
// file stack links it.
void KeepModuleRegistration();
// The layer's kind, read as the concurrent ReplaceLayerTable may write it.
[[nodiscard]] const StackHandlerTable* SourceOf(const StackLayer* layer);
} // namespace Halvorne::File::Detail
