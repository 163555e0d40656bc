/*
 * Keeps track of which chunks of a fixed-size data file are on disk, and reads and writes its
 * bytes through a file stack. A write stores the bytes first, then sets bits in the chunk bitfield
 * and reports the touched chunks for recording. Reads are refused until each chunk they touch is
 * present. Writes that cover only part of a chunk are summed per chunk, and a process-wide map
 * guarded by a mutex carries unfinished sums from one object for a path to the next. The remaining
 * queries turn byte ranges into local amounts or runs still to be fetched.
 */
#include "streaming/partial/PartialFileBase.h"

#include "streaming/bitfield/BitfieldFactory.h"
#include "streaming/partial/StackFileIo.h"

#include <algorithm>
#include <mutex>

namespace Halvorne::Storage
{
namespace
{
using SavedMap = std::map<std::string, std::map<u32, u32>>;

// Left alive at exit on purpose, so late destructors find it.
std::mutex& SavedMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The reference itself is unguarded, so SavedMutex must be held for as long as the map is used.
SavedMap& Saved()
{
    static auto* saved = new SavedMap;
    return *saved;
}

std::string SavedKey(const std::string& path)
{
    // Keys are cut to 1023 characters and use forward slashes, so both slash spellings of a path
    // share one entry.
    std::string key = path.substr(0, 1023);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// Signed division toward zero, as the chunk arithmetic of a range expects.
i64 ChunkOf(i64 offset, u32 chunkSize)
{
    return offset / static_cast<i64>(chunkSize);
}
} // namespace

// Takes over the counts saved for this path and erases the entry, so they have one owner at a
// time. A last chunk size of 0 means the data ends exactly on a chunk boundary.
PartialChunkProgress::PartialChunkProgress(u64 size, u32 chunkSize, u32 chunkCount, std::string path)
    : m_lastChunkSize(chunkSize == 0 ? 0 : static_cast<u32>(size % chunkSize)), m_chunkSize(chunkSize),
      m_chunkCount(chunkCount), m_path(SavedKey(path))
{
    std::lock_guard<std::mutex> lock(SavedMutex());
    auto found = Saved().find(m_path);
    if (found != Saved().end())
    {
        m_received = std::move(found->second);
        Saved().erase(found);
    }
}

// Unfinished counts go back to the map, replacing an entry already there for the path; with none
// left, nothing is stored.
PartialChunkProgress::~PartialChunkProgress()
{
    if (!m_received.empty())
    {
        std::lock_guard<std::mutex> lock(SavedMutex());
        Saved()[m_path] = std::move(m_received);
    }
}

bool PartialChunkProgress::Add(u32 chunk, u32 bytes)
{
    // The last chunk may be short: with 10 bytes in chunks of 4, chunk 2 is full at 2 bytes.
    const u32 full = (chunk + 1 == m_chunkCount && m_lastChunkSize != 0) ? m_lastChunkSize : m_chunkSize;
    auto found = m_received.find(chunk);
    if (found != m_received.end())
    {
        // Counted in 64 bits: a chunk's parts never wrap past its length.
        const u64 total = static_cast<u64>(found->second) + bytes;
        if (total < full)
        {
            found->second = static_cast<u32>(total);
            return false;
        }
        // A finished chunk leaves the map, as its bit now speaks for it; only unfinished chunks
        // are saved.
        m_received.erase(found);
        return true;
    }
    if (bytes >= full)
    {
        return true;
    }
    m_received[chunk] = bytes;
    return false;
}

// Progress objects still alive keep their own counts and save them again when destroyed.
void ClearSavedChunkProgress()
{
    std::lock_guard<std::mutex> lock(SavedMutex());
    Saved().clear();
}

PartialFileBase::PartialFileBase(File::StackLayer** holder, File::File* data, u64 size, u32 chunkSize, u32 version,
                                 std::unique_ptr<PartialFileLock> lock)
    : BackingStore(SOURCE_PARTIAL_FILE), m_data(data), m_size(size), m_chunkSize(chunkSize), m_version(version),
      m_lock(std::move(lock))
{
    File::AssignLayer(&m_stack, *holder);
}

PartialFileBase::~PartialFileBase()
{
    // Null when a derived class has closed the file or handed it back to the caller. The layer is
    // let go last because closing still goes through it.
    if (m_data != nullptr)
    {
        (void)StackIo::Close(&m_stack, m_data);
        m_data = nullptr;
    }
    DestroyBits();
    File::AssignLayer(&m_stack, nullptr);
}

bool PartialFileBase::Read(void* buffer, u64 offset, u64 count)
{
    // Testing the offset first keeps the subtraction from wrapping. The 32-bit limit protects the
    // cast in the read below.
    if (m_data == nullptr || offset > m_size || count > m_size - offset || count > 0xFFFFFFFFull)
    {
        return false;
    }
    if (!m_complete && !IsRangeLocal(offset, count))
    {
        return false;
    }
    return StackIo::ReadExact(&m_stack, m_data, buffer, offset, static_cast<u32>(count));
}

// Takes any byte range inside the file, unlike WriteChunks, and leaves it to MarkRangeLocal to add
// up incomplete chunks. Marking refuses an empty range, which is no write failure, so its result
// is dropped.
bool PartialFileBase::WriteData(const void* buffer, u64 offset, u32 count)
{
    if (m_data == nullptr || offset > m_size || count > m_size - offset ||
        !StackIo::WriteExact(&m_stack, m_data, buffer, offset, count))
    {
        return false;
    }
    (void)MarkRangeLocal(offset, count);
    return true;
}

bool PartialFileBase::Matches(const char* path, u64 size, u32 version) const
{
    return version == m_version && size == m_size && m_data != nullptr && m_data->path != nullptr &&
           path != nullptr && SavedKey(path) == m_data->path;
}

// Sets the bits but does not mark them dirty: the caller gets first and last and must do that, or
// they are not scheduled for recording.
bool PartialFileBase::WriteChunks(const void* buffer, u64 offset, u32 count, i64* first, i64* last)
{
    if (m_data == nullptr || count == 0 || offset % m_chunkSize != 0 || offset > m_size)
    {
        return false;
    }
    // The end must be a chunk boundary or the end of the data. With 10 bytes in chunks of 4,
    // offset 8 with count 2 passes, while offset 4 with count 2 is refused.
    if (count % m_chunkSize != 0 ? offset + count != m_size : offset + count > m_size)
    {
        return false;
    }
    if (!StackIo::WriteExact(&m_stack, m_data, buffer, offset, count))
    {
        return false;
    }
    // A chunk's bit is set only once its bytes are written.
    *first = static_cast<i64>(offset / m_chunkSize);
    *last = static_cast<i64>((offset + count - 1) / m_chunkSize);
    SetChunks(*first, *last);
    return true;
}

// A bitfield may be shared through the factory, so it is given back there and deleted directly
// only when no factory exists. Clearing the pointer makes a second call harmless.
void PartialFileBase::DestroyBits()
{
    if (m_bits != nullptr)
    {
        IBitfieldFactory* factory = GetBitfieldFactory();
        if (factory != nullptr)
        {
            factory->DestroyBitfield(m_bits);
        }
        else
        {
            delete m_bits;
        }
        m_bits = nullptr;
    }
}

std::string PartialFileBase::DataPath() const
{
    if (m_lock == nullptr)
    {
        // A partial file without a lock of its own (wrapped around an open file).
        return m_data != nullptr && m_data->path != nullptr ? m_data->path : "";
    }
    const std::string& path = m_lock->Path();
    // Drops the 5 characters of ".lock" that were appended to the data path to name the lock.
    return path.size() >= 5 ? path.substr(0, path.size() - 5) : path;
}

u64 PartialFileBase::ChunkCount() const
{
    return m_chunkSize == 0 ? 0 : m_size / m_chunkSize + (m_size % m_chunkSize != 0 ? 1 : 0);
}

bool PartialFileBase::IsChunkLocal(i64 chunk) const
{
    // A chunk outside the bitfield counts as missing, so callers may probe past the end.
    return m_bits != nullptr && chunk >= 0 && chunk < m_bits->m_bitCount && m_bits->Test(static_cast<int>(chunk));
}

bool PartialFileBase::CheckComplete() const
{
    return m_bits != nullptr && static_cast<i64>(ChunkCount()) <= m_bits->m_bitCount &&
           m_bits->AreAllSetThrough(static_cast<int>(ChunkCount()) - 1);
}

void PartialFileBase::SetChunks(i64 first, i64 last)
{
    if (m_bits == nullptr)
    {
        return;
    }
    first = std::max<i64>(first, 0);
    last = std::min<i64>(last, static_cast<i64>(m_bits->m_bitCount) - 1);
    for (i64 i = first; i <= last; ++i)
    {
        m_bits->Set(static_cast<int>(i));
    }
}

u64 PartialFileBase::GetLocalAmount() const
{
    if (m_complete)
    {
        return m_size;
    }
    if (m_bits == nullptr)
    {
        return 0;
    }
    // Whole chunks, but the last one counts only the bytes it holds.
    u64 amount = m_bits->CountSet() * m_chunkSize;
    // Wraps when there are no chunks; the count test below keeps the result from being used.
    const u64 last = ChunkCount() - 1;
    const u64 lastSize = m_size - last * m_chunkSize;
    if (ChunkCount() != 0 && IsChunkLocal(static_cast<i64>(last)))
    {
        // With 10 bytes in chunks of 4 and chunks 0 and 2 local, 2 * 4 = 8 loses 4 - 2, giving 6.
        amount -= m_chunkSize - lastSize;
    }
    return amount < m_size ? amount : m_size;
}

bool PartialFileBase::IsRangeLocal(u64 offset, u64 count) const
{
    if (m_complete)
    {
        return true;
    }
    if (m_bits == nullptr)
    {
        return false;
    }
    const i64 first = ChunkOf(static_cast<i64>(offset), m_chunkSize);
    const i64 last = ChunkOf(static_cast<i64>(offset + count) - 1, m_chunkSize);
    for (i64 i = first; i <= last; ++i)
    {
        if (!IsChunkLocal(i))
        {
            return false;
        }
    }
    return true;
}

u64 PartialFileBase::GetLocalAmountInRange(u64 offset, u64 count) const
{
    if (m_complete)
    {
        return count;
    }
    if (count == 0)
    {
        return 0;
    }
    const u64 c = m_chunkSize;
    const i64 first = static_cast<i64>(offset / c);
    const i64 last = static_cast<i64>((offset + count - 1) / c);
    // Within one chunk the head and tail sums below would both count bytes outside the range.
    if (first == last)
    {
        return IsChunkLocal(first) ? count : 0;
    }
    // With chunks of 4, all local, offset 2 and count 9 give 2 from chunk 0, 4 from chunk 1 and 3
    // from chunk 2.
    u64 amount = IsChunkLocal(first) ? (static_cast<u64>(first) + 1) * c - offset : 0;
    for (i64 i = first + 1; i < last; ++i)
    {
        amount += IsChunkLocal(i) ? c : 0;
    }
    amount += IsChunkLocal(last) ? offset + count - static_cast<u64>(last) * c : 0;
    return amount;
}

bool PartialFileBase::AddPartial(u32 chunk, u32 bytes)
{
    // Created at the first partial write, which also picks up counts an earlier object saved for
    // this path.
    if (m_progress == nullptr)
    {
        m_progress = std::make_unique<PartialChunkProgress>(m_size, m_chunkSize, static_cast<u32>(ChunkCount()),
                                                            DataPath());
    }
    if (!m_progress->Add(chunk, bytes))
    {
        return false;
    }
    SetChunks(chunk, chunk);
    MarkDirty(static_cast<int>(chunk), static_cast<int>(chunk));
    return true;
}

bool PartialFileBase::MarkRangeLocal(u64 offset, u32 count)
{
    // Only bytes of the file count, each range once it holds some.
    if (count == 0 || offset >= m_size || count > m_size - offset)
    {
        return false;
    }
    const u64 c = m_chunkSize;
    u64 k = offset / c;
    const u64 boundary = offset - offset % c + c;
    // Here the result says whether the chunk became complete; a range crossing a boundary returns
    // true either way.
    if (offset + count <= boundary)
    {
        return AddPartial(static_cast<u32>(k), count);
    }
    // With 12 bytes in chunks of 4, offset 2 and count 9 add 2 bytes to chunk 0, set chunk 1
    // outright and add 3 bytes to chunk 2.
    u64 remaining = count;
    i64 firstSet = -1;
    if (offset % c != 0)
    {
        if (AddPartial(static_cast<u32>(k), static_cast<u32>(boundary - offset)))
        {
            firstSet = static_cast<i64>(k);
        }
        remaining -= boundary - offset;
        ++k;
    }
    i64 lastSet = firstSet;
    while (remaining >= c)
    {
        SetChunks(static_cast<i64>(k), static_cast<i64>(k));
        firstSet = firstSet < 0 ? static_cast<i64>(k) : firstSet;
        lastSet = static_cast<i64>(k);
        remaining -= c;
        ++k;
    }
    if (remaining > 0 && AddPartial(static_cast<u32>(k), static_cast<u32>(remaining)))
    {
        firstSet = firstSet < 0 ? static_cast<i64>(k) : firstSet;
        lastSet = static_cast<i64>(k);
    }
    if (firstSet >= 0)
    {
        MarkDirty(static_cast<int>(firstSet), static_cast<int>(lastSet));
    }
    return true;
}

// Clears each chunk the range touches, even partly, since a bit cannot describe half a chunk.
bool PartialFileBase::MarkRangeRemote(u64 offset, u64 count)
{
    const i64 first = ChunkOf(static_cast<i64>(offset), m_chunkSize);
    const i64 last = ChunkOf(static_cast<i64>(offset + count) - 1, m_chunkSize);
    for (i64 i = std::max<i64>(first, 0); m_bits != nullptr && i <= last && i < m_bits->m_bitCount; ++i)
    {
        m_bits->Clear(static_cast<int>(i));
    }
    MarkDirty(static_cast<int>(first), static_cast<int>(last));
    // Without this, the shortcut in IsRangeLocal would go on reporting the cleared chunks as
    // local.
    m_complete = false;
    return true;
}

// Reports the first missing run in whole chunks, so it may begin before offset. True means no
// chunk of the range lies beyond that run, or nothing is missing and out stays empty; false means
// the caller should look again after it.
bool PartialFileBase::FindMissingRange(u64 offset, u64 count, MissingRange& out) const
{
    out = {};
    const i64 first = ChunkOf(static_cast<i64>(offset), m_chunkSize);
    const i64 last = ChunkOf(static_cast<i64>(offset + count) - 1, m_chunkSize);
    i64 i = first;
    while (i <= last && IsChunkLocal(i))
    {
        ++i;
    }
    if (i > last)
    {
        return true;
    }
    const i64 start = i;
    while (i <= last && !IsChunkLocal(i))
    {
        ++i;
    }
    const u64 chunks = static_cast<u64>(i - start);
    out.offset = static_cast<u64>(start) * m_chunkSize;
    out.size = chunks * m_chunkSize;
    out.chunkCount = static_cast<u32>(chunks);
    // With 10 bytes in chunks of 4 and chunks 1 and 2 missing, the run at offset 4 shrinks from 8
    // bytes to 6.
    if (out.offset + out.size > m_size)
    {
        out.size = m_size > out.offset ? m_size - out.offset : 0;
    }
    return i > last;
}

bool PartialFileBase::SkipLocalPrefix(StorageRange& range)
{
    if (range.size <= 0)
    {
        return false;
    }
    const i64 end = range.offset + range.size;
    const i64 c = m_chunkSize;
    while (range.offset < end)
    {
        if (!IsRangeLocal(static_cast<u64>(range.offset), 1))
        {
            return true;
        }
        // The first step reaches only the next chunk boundary, later ones cover whole chunks. The
        // last may pass the end and leave size negative, so callers go by the return value.
        const i64 step = c - range.offset % c;
        range.offset += step;
        range.size -= step;
    }
    return false;
}

// Measures the missing run starting exactly at the offset, so local chunks must be skipped first.
// The size may exceed the one asked for: with chunks of 4, all missing, offset 2 and size 5 give
// 6.
bool PartialFileBase::GetMissingRun(StorageRange& range)
{
    const i64 initial = range.size;
    range.size = 0;
    if (initial <= 0)
    {
        return false;
    }
    const i64 end = range.offset + initial;
    const i64 c = m_chunkSize;
    while (range.offset + range.size < end && !IsRangeLocal(static_cast<u64>(range.offset + range.size), 1))
    {
        const i64 position = range.offset + range.size;
        range.size += c - position % c;
    }
    return range.size > 0;
}

void PartialFileBase::AlignRangeToChunks(StorageRange& range)
{
    if (range.size == 0)
    {
        range.chunkCount = 0;
        return;
    }
    const i64 c = m_chunkSize;
    // Taken before the offset moves down. With 10 bytes in chunks of 4, offset 5 and size 4 end at
    // 9, rounded to 12 and cut to 10, giving offset 4, size 6 and 2 chunks.
    i64 end = range.offset + range.size;
    if (end % c != 0)
    {
        end += c - end % c;
    }
    if (end >= static_cast<i64>(m_size))
    {
        end = static_cast<i64>(m_size);
    }
    range.offset -= range.offset % c;
    range.size = end - range.offset;
    range.chunkCount = static_cast<u32>((range.size + c - 1) / c);
}
} // namespace Halvorne::Storage
