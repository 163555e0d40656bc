// The built-in storage service.
#include "streaming/layer/BuiltInStorageService.h"

#include "streaming/layer/StreamingLayer.h"
#include "streaming/storage/StorageThread.h"
#include "streaming/storage/StreamedStorageFile.h"

namespace Halvorne::Streaming
{
namespace
{
// Turns a missing file into an empty reference, so callers need to test just the file pointer and
// not the key.
Storage::StorageFileRef RefOf(u32 key, Lock::RefPtr<Storage::StreamedStorageFile> file)
{
    if (!file)
    {
        return {};
    }
    return {key, Lock::RefPtr<Storage::StorageFile>(std::move(file))};
}

class BuiltInStorageService final : public Storage::IStorageService
{
public:
    bool Start() override
    {
        if (!Storage::StartStorageThread())
        {
            return false;
        }
        Storage::StartStorageFiles();
        // The layer may still be in place from an earlier start; pushing it again would stack it
        // twice.
        if (!IsStreamingLayerPushed() && !PushStreamingLayer())
        {
            // The thread and the file registry are already running here, so a failed push has to
            // undo both before reporting failure.
            Stop();
            return false;
        }
        return true;
    }

    void Stop() override
    {
        // The thread ends first; what it left queued is written by the flush of every
        // storage file still held, before their partial files close.
        Storage::StopStorageThread();
        Storage::StopStorageFiles();
        PopStreamingLayer();
    }

    Storage::StorageFileRef FromFile(File::File* file) override
    {
        return RefOf(FileIdOfFile(file), StorageOfFile(file));
    }

    // The flag true asks for an existing storage file only; Acquire passes false, so that a
    // missing one is made.
    Storage::StorageFileRef Find(u32 key) override { return RefOf(key, Storage::AcquireStorageFile(key, true)); }

    Storage::StorageFileRef Acquire(u32 key) override
    {
        return RefOf(key, Storage::AcquireStorageFile(key, false));
    }

    void ForEachOpen(void (*fn)(Storage::StorageFile& file, void* context), void* context) override
    {
        // The registry hands out StreamedStorageFile while the caller's function takes the base
        // type, and the two function pointer types do not convert. The lambda adapts the call,
        // with the function and its context packed in this struct, which lives until ForEachOpen
        // returns.
        struct Call
        {
            void (*fn)(Storage::StorageFile&, void*);
            void* context;
        } call{fn, context};
        Storage::ForEachStorageFile(
            [](Storage::StreamedStorageFile& file, void* data) {
                auto* target = static_cast<Call*>(data);
                target->fn(file, target->context);
            },
            &call);
    }
};
} // namespace

void InstallBuiltInStorageService()
{
    // Being static, the service keeps its address until exit, so repeated initialisation registers
    // the same object again.
    static BuiltInStorageService service;
    Storage::SetBuiltInStorageService(&service);
}
} // namespace Halvorne::Streaming
