/*
 * Reports a failed InlineBuffer allocation from one function outside the template, formatting the
 * message in a stack array and recording it as error 8.
 */
#include "core/memory/InlineBuffer.h"

#include "core/base/ErrorChain.h"

#include <cstdio>

namespace InlineBufferDetail
{
void ReportAllocationFailure(Halvorne::u32 size) noexcept
{
    constexpr int kErrorNotEnoughMemory = 8;
    char message[96];
    std::snprintf(message, sizeof message, "InlineBuffer::Resize - Out of memory (%u bytes)", size);
    Halvorne::Debug::SetLastError(kErrorNotEnoughMemory);
    Halvorne::Debug::PushError(kErrorNotEnoughMemory, message, 0);
}
} // namespace InlineBufferDetail
