/*
 * Stores name texts in blocks whose buffers stay put when the block list grows, so the pointers
 * handed out remain good as long as the pool keeps its blocks.
 */
#include "archive/handles/NamePool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace System_Vorna
{
const char* NamePool::Intern(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length >= 0xFFFFFFFFu)
    {
        return nullptr;
    }
    const u32 needed = static_cast<u32>(length) + 1;
    try
    {
        NamePoolBlock* target = nullptr;
        for (NamePoolBlock& block : blocks)
        {
            if (block.freeBytes >= needed)
            {
                target = &block;
                break;
            }
        }
        if (target == nullptr)
        {
            const u32 size = std::max(kNamePoolBlockBytes, needed);
            NamePoolBlock block;
            block.buffer.reset(new u8[size]());
            block.size = size;
            block.freeBytes = size;
            blocks.push_back(std::move(block));
            target = &blocks.back();
        }
        // Reserved up front, so the push_back below cannot throw once the block's free bytes have
        // been lowered.
        names.reserve(names.size() + 1);
        // The used part ends at size minus freeBytes. Only the characters are copied; the
        // zero-filled buffer supplies the terminator.
        char* copy = reinterpret_cast<char*>(target->buffer.get() + (target->size - target->freeBytes));
        std::memcpy(copy, name, length);
        target->freeBytes -= needed;
        names.push_back(copy);
        return copy;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

bool NamePool::AdoptBlock(std::unique_ptr<u8[]> buffer, u32 size)
{
    try
    {
        NamePoolBlock block;
        block.buffer = std::move(buffer);
        block.size = size;
        // Goes in front, which moves the index of each existing block up by one. Its freeBytes
        // stays 0, so Intern passes it over.
        blocks.insert(blocks.begin(), std::move(block));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace System_Vorna
