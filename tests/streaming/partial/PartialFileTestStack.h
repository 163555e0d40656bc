#pragma once
// The stack the partial-file tests open their files on: the process's own, held for
// the test's duration.

#include "core/file/FileStack.h"

namespace PartialTesting
{
class HeldStack
{
public:
    HeldStack() { Halvorne::File::AcquireFileStack(&m_layer); }
    ~HeldStack()
    {
        if (m_layer != nullptr)
        {
            (void)Halvorne::File::ReleaseLayer(m_layer);
        }
    }
    HeldStack(const HeldStack&) = delete;
    HeldStack& operator=(const HeldStack&) = delete;
    Halvorne::File::StackLayer** Holder() { return &m_layer; }

private:
    Halvorne::File::StackLayer* m_layer = nullptr;
};
} // namespace PartialTesting
