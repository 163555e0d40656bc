/*
 * Stands in for the storage side so that queue and API tests can run without a server or real
 * partial files. A test binds a storage file to an open file and a key with Stream, and the code
 * under test then reaches it through FromFile, Find or Acquire. Each request handed to
 * ProcessRequest is logged with its thread's name, then either passed to the test's own function
 * or answered by marking its range local. The locality queries read the same per-byte map, so a
 * test sees at once what a request changed. The file and the service each guard their maps and
 * logs with their own non-recursive mutex, which decides what may be called from inside a
 * callback.
 */
#pragma once
// A small storage side for the queue and API tests: storage files that keep which
// bytes are local in memory and process a request with a function the test gives (by
// default: the range becomes local at once), and a service that hands them out for
// files the test opened.

#include "streaming/queue/Request.h"
#include "streaming/storage/StorageService.h"

#include "core/file/FileApi.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace StreamingTesting
{
// Locality is kept as one flag per byte, not per chunk, so tests may use ranges of any alignment.
// The flag vector's length doubles as the file's size.
class StubStorageFile final : public Halvorne::Storage::StorageFile
{
public:
    using ProcessResult = Halvorne::Storage::StorageFile::ProcessResult;
    using Process = std::function<ProcessResult(StubStorageFile&, Halvorne::Streaming::Request*)>;

    // Every byte starts remote; a test that wants local data calls MarkLocal first.
    explicit StubStorageFile(Halvorne::u64 size) : m_local(size, false) {}

    bool HasBackingStore() const override { return backingStore; }
    Halvorne::u64 Size() const override { return m_local.size(); }
    // The range is cut at the end of the file: with 100 local bytes, offset 90 and amount 20 give
    // 10.
    Halvorne::u64 GetLocalAmountInRange(Halvorne::u64 offset, Halvorne::u64 amount) override
    {
        std::lock_guard guard(m_lock);
        Halvorne::u64 local = 0;
        for (Halvorne::u64 i = offset; i < offset + amount && i < m_local.size(); ++i)
        {
            local += m_local[i] ? 1 : 0;
        }
        return local;
    }
    bool MarkRangeRemote(Halvorne::u64 offset, Halvorne::u64 amount) override
    {
        std::lock_guard guard(m_lock);
        for (Halvorne::u64 i = offset; i < offset + amount && i < m_local.size(); ++i)
        {
            m_local[i] = false;
        }
        return true;
    }
    // Here a range that runs past the end is not local, unlike the counting above: with 100 local
    // bytes, offset 90 and size 20 give false. An empty range is local.
    bool IsRangeLocal(Halvorne::u64 offset, Halvorne::u64 size) override
    {
        std::lock_guard guard(m_lock);
        for (Halvorne::u64 i = offset; i < offset + size; ++i)
        {
            if (i >= m_local.size() || !m_local[i])
            {
                return false;
            }
        }
        return true;
    }
    // Each request alone: followers are not brought along.
    ProcessResult ProcessRequest(Halvorne::Storage::StorageRequest* shared,
                                 std::span<Halvorne::Storage::StorageRequest* const> /*followers*/) override
    {
        // The cast is unchecked, so requests passed in must be Streaming::Request objects.
        auto* request = static_cast<Halvorne::Streaming::Request*>(shared);
        {
            // The lock covers just the two logs and is released before the request is processed:
            // MarkLocal takes the same mutex, and so would a test's function that calls it, which
            // would deadlock.
            std::lock_guard guard(m_lock);
            m_processed.emplace_back(request->Offset(), request->Size());
            m_threads.emplace_back(Halvorne::Thread::GetName());
        }
        if (process)
        {
            // The function's result is passed on as it is, and nothing is marked local for it; it
            // calls MarkLocal itself when the bytes are to arrive.
            return process(*this, request);
        }
        MarkLocal(request->Offset(), request->Size());
        return PROCESS_DONE;
    }

    void MarkLocal(Halvorne::u64 offset, Halvorne::u64 size)
    {
        std::lock_guard guard(m_lock);
        for (Halvorne::u64 i = offset; i < offset + size && i < m_local.size(); ++i)
        {
            m_local[i] = true;
        }
    }
    // Returns a copy made under the lock, so a test can compare it while requests still come in.
    // Pairs are offset and size, in order of arrival.
    std::vector<std::pair<Halvorne::u64, Halvorne::u64>> Processed()
    {
        std::lock_guard guard(m_lock);
        return m_processed;
    }
    std::vector<std::string> Threads()
    {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

    // Neither this nor process is guarded by m_lock, hence they must not change once other threads
    // use the file.
    bool backingStore = true; // set before use
    Process process;          // set before use

private:
    std::mutex m_lock;
    std::vector<bool> m_local;
    std::vector<std::pair<Halvorne::u64, Halvorne::u64>> m_processed;
    std::vector<std::string> m_threads;
};

// Keeps two indexes: by file handle for FromFile, and by key for Find, Acquire and ForEachOpen.
// Acquire fills just the second, so a file it made is not found by handle.
class StubStorageService final : public Halvorne::Storage::IStorageService
{
public:
    bool Start() override
    {
        ++starts;
        return startResult;
    }
    void Stop() override { ++stops; }
    Halvorne::Storage::StorageFileRef FromFile(Halvorne::File::File* file) override
    {
        std::lock_guard guard(m_lock);
        const auto found = m_files.find(file);
        if (found == m_files.end())
        {
            return {};
        }
        return {found->second.first, Halvorne::Lock::RefPtr<Halvorne::Storage::StorageFile>(found->second.second.Get())};
    }

    Halvorne::Storage::StorageFileRef Find(Halvorne::u32 key) override
    {
        std::lock_guard guard(m_lock);
        const auto found = m_open.find(key);
        if (found == m_open.end())
        {
            return {};
        }
        return {key, Halvorne::Lock::RefPtr<Halvorne::Storage::StorageFile>(found->second.Get())};
    }
    // Opens a storage file of acquiredSize bytes for an id that has none.
    Halvorne::Storage::StorageFileRef Acquire(Halvorne::u32 key) override
    {
        {
            // The inner scope frees the mutex before Find locks it again.
            std::lock_guard guard(m_lock);
            if (m_open.find(key) == m_open.end())
            {
                m_open[key] = Halvorne::Lock::RefPtr<StubStorageFile>(new StubStorageFile(acquiredSize));
            }
        }
        return Find(key);
    }
    void ForEachOpen(void (*fn)(Halvorne::Storage::StorageFile&, void*), void* context) override
    {
        std::lock_guard guard(m_lock);
        for (auto& [key, file] : m_open)
        {
            // The function runs with m_lock held, so it must not call back into this service's
            // lookups.
            fn(*file.Get(), context);
        }
    }

    // The file's storage from now on (and open under its key).
    void Stream(Halvorne::File::File* file, Halvorne::u32 key, StubStorageFile* storage)
    {
        // Both indexes refer to the same storage, so either lookup sees the same locality.
        // Streaming a file again under a new key replaces its handle entry but leaves the old key
        // open.
        std::lock_guard guard(m_lock);
        m_files[file] = {key, Halvorne::Lock::RefPtr<StubStorageFile>(storage)};
        m_open[key] = Halvorne::Lock::RefPtr<StubStorageFile>(storage);
    }
    Halvorne::u64 acquiredSize = 100;

    bool startResult = true;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::mutex m_lock;
    std::map<Halvorne::File::File*, std::pair<Halvorne::u32, Halvorne::Lock::RefPtr<StubStorageFile>>> m_files;
    std::map<Halvorne::u32, Halvorne::Lock::RefPtr<StubStorageFile>> m_open;
};

// A completion callback that counts its completions and keeps the last success.
class CountingCallback final : public Halvorne::Streaming::CompletionCallback
{
public:
    void OnComplete() override
    {
        // Stored before the count goes up, so a test that waits for the count reads the success
        // that belongs to that completion.
        lastSuccess.store(success.load());
        completions.fetch_add(1);
    }
    std::atomic<int> completions{0};
    std::atomic<bool> lastSuccess{false};
};

// Opens (creating) a file for its handle; closed by the destructor.
class OpenFile
{
public:
    explicit OpenFile(const std::string& path)
    {
        if (!Halvorne::File::Open(path.c_str(), Halvorne::File::OPEN_READ | Halvorne::File::OPEN_WRITE, &m_file))
        {
            // A failed open leaves a null handle, which Get returns and the destructor skips;
            // tests can check for it.
            m_file = nullptr;
        }
    }
    ~OpenFile()
    {
        if (m_file)
        {
            Halvorne::File::Close(m_file);
        }
    }
    // A copy would close the same handle twice.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    Halvorne::File::File* Get() const { return m_file; }

private:
    Halvorne::File::File* m_file = nullptr;
};
} // namespace StreamingTesting
