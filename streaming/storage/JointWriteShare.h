#pragma once
// The completion share of one queued chunk write that belongs to several requests: a
// chunk that one request ends in and the next one starts in is downloaded and written
// once, and its write counts for each of them. It stands for them all on the write
// queue: taking its pending share takes one of each, and completing it completes each
// one's share in their order, then deletes it.

#include "streaming/storage/StorageService.h"

#include <memory>
#include <span>

namespace Halvorne::Storage
{
class JointWriteShare final : public StorageRequest
{
public:
    // Null when there is no memory for it.
    [[nodiscard]] static JointWriteShare* Make(std::span<StorageRequest* const> requests);
    // Deletes one that was never queued (it holds no shares then).
    static void Discard(JointWriteShare* share);
    JointWriteShare(const JointWriteShare&) = delete;
    JointWriteShare& operator=(const JointWriteShare&) = delete;

    [[nodiscard]] u64 Offset() const override { return 0; }
    [[nodiscard]] u64 Size() const override { return 0; }
    void AddPending() override;
    // Completes the share of each request, then deletes this.
    void CompletePart(bool failed) override;
    void NoteWriteError(int code) override;

private:
    JointWriteShare(std::unique_ptr<StorageRequest*[]> requests, size_t count);
    ~JointWriteShare() override = default;

    std::unique_ptr<StorageRequest*[]> m_requests;
    size_t m_count;
};
} // namespace Halvorne::Storage
