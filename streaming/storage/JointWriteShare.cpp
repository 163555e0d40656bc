// One chunk write's share that counts for several requests.
#include "streaming/storage/JointWriteShare.h"

#include <algorithm>
#include <new>

namespace Halvorne::Storage
{
JointWriteShare::JointWriteShare(std::unique_ptr<StorageRequest*[]> requests, size_t count)
    : m_requests(std::move(requests)), m_count(count)
{
}

JointWriteShare* JointWriteShare::Make(std::span<StorageRequest* const> requests)
{
    std::unique_ptr<StorageRequest*[]> copy(new (std::nothrow) StorageRequest*[requests.size()]);
    if (!copy)
    {
        return nullptr;
    }
    std::copy(requests.begin(), requests.end(), copy.get());
    return new (std::nothrow) JointWriteShare(std::move(copy), requests.size());
}

void JointWriteShare::Discard(JointWriteShare* share)
{
    delete share;
}

void JointWriteShare::AddPending()
{
    for (size_t i = 0; i < m_count; ++i)
    {
        m_requests[i]->AddPending();
    }
}

void JointWriteShare::NoteWriteError(int code)
{
    for (size_t i = 0; i < m_count; ++i)
    {
        m_requests[i]->NoteWriteError(code);
    }
}

void JointWriteShare::CompletePart(bool failed)
{
    // In queue order: the earlier request learns first that its last chunk is on disk.
    for (size_t i = 0; i < m_count; ++i)
    {
        m_requests[i]->CompletePart(failed);
    }
    delete this;
}
} // namespace Halvorne::Storage
