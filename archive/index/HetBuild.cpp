// Building the HET/BET form from the classic tables.
#include "archive/index/HetBuild.h"

#include "archive/het/HetTable.h"
#include "archive/het/JenkinsName.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/index/ArchiveLookup.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace System_Vorna
{
namespace
{
// The HET is created at this width, and the BET is given 8 bits less, 56, before any name is
// inserted.
constexpr u32 kBuiltHashWidth = 64;

// IsSpecialFile compares against these three by index, so a name added here must be added there
// too, while InsertSpecialFiles walks the whole array.
constexpr const char* kSpecialFiles[] = {"(signature)", "(listfile)", "(attributes)"};

bool IsSpecialFile(std::string_view name)
{
    return name == kSpecialFiles[0] || name == kSpecialFiles[1] || name == kSpecialFiles[2];
}

// Resolves each listed name to its block through the classic hash table, then files that block in
// the HET under the name's Jenkins hash. The text "a.txt\r\nb.txt" gives "a.txt", an empty piece
// between CR and LF, and "b.txt".
bool InsertNames(Archive* archive, HetTable& het, std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find_first_of("\r\n;", start);
        // The last name may end with the text instead of a separator; start then moves past the
        // size and the loop stops.
        if (end == std::string_view::npos)
        {
            end = text.size();
        }
        const std::string_view name = text.substr(start, end - start);
        start = end + 1;
        // Empty pieces and overlong names are skipped without failing the build. The length test
        // also keeps the copy below within its buffer.
        if (name.empty() || name.size() > kMaxHashedName)
        {
            continue;
        }
        // The view points into the list and has no terminator of its own, while the lookup and the
        // hash take a C string.
        char copy[kMaxHashedName + 1];
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        const long index = FindHashEntryIn(archive->hashes.data(), archive->hashes.size(), copy, archive->locale,
                                           archive->platform, true);
        if (index < 0)
        {
            if (IsSpecialFile(name))
            {
                continue;
            }
            return false;
        }
        const u32 block = archive->hashes[index].blockIndex;
        if (!HetInsert(het, HashFileNameJenkins(copy), block, *archive->bet))
        {
            return false;
        }
    }
    return true;
}

// "(listfile)" is written before the library's own files exist, so it does not name
// them; lookups of "(attributes)" and the others must still find them in the HET.
bool InsertSpecialFiles(Archive* archive, HetTable& het)
{
    for (const char* name : kSpecialFiles)
    {
        const long index = FindHashEntryIn(archive->hashes.data(), archive->hashes.size(), name, archive->locale,
                                           archive->platform, true);
        const u64 hash = HashFileNameJenkins(name);
        // A name the list already supplied is in the HET by now, so it is not inserted twice.
        if (index < 0 || HetLookup(het, hash, *archive->bet) >= 0)
        {
            continue;
        }
        if (!HetInsert(het, hash, archive->hashes[index].blockIndex, *archive->bet))
        {
            return false;
        }
    }
    return true;
}
} // namespace

// The new BET replaces the old one only once it is complete, so a failed build leaves the archive
// as it was. Swapping with an empty vector gives the memory back, which clear() would not.
bool BuildBetForArchive(Archive* archive, bool freeEntries)
{
    std::unique_ptr<BetTable> bet = BuildBetFromEntries(archive->blocks.data(), archive->blocks.size(), archive->flags);
    if (bet == nullptr)
    {
        return false;
    }
    archive->bet = std::move(bet);
    if (freeEntries)
    {
        std::vector<BlockEntry>().swap(archive->blocks);
    }
    return true;
}

// Needs the BET first, because its entry count sizes the HET and each insertion uses it.
bool BuildHetFromListfile(Archive* archive, const char* text, u32 length, bool freeHashes)
{
    if (archive->bet == nullptr || !archive->bet->SetHashWidth(kBuiltHashWidth - 8))
    {
        return false;
    }
    char* read = nullptr;
    if (text == nullptr)
    {
        const Hooks::ListfileReader reader = Hooks::GetListfileReader();
        bool missing = false;
        if (reader == nullptr || !reader(archive, &read, &length, &missing))
        {
            // When the reader reports the list as missing, this returns true with no HET built and
            // the hash table kept, even if freeHashes is set.
            return missing;
        }
        text = read;
    }
    std::unique_ptr<HetTable> het = CreateHetTable(std::max<u32>(archive->bet->entryCount, 1), kBuiltHashWidth);
    // Widening the hash after a failed insertion is impossible at 64 bits: a failed
    // insertion fails the build, and the classic hash table stays in use.
    const bool built = het != nullptr && InsertNames(archive, *het, std::string_view(text, length)) &&
                       InsertSpecialFiles(archive, *het);
    // The names are views into this buffer, so it is freed only after both insertions. It is null
    // when the caller passed the text, and free accepts that.
    std::free(read);
    if (!built)
    {
        return false;
    }
    archive->het = std::move(het);
    if (freeHashes)
    {
        std::vector<HashEntry>().swap(archive->hashes);
    }
    return true;
}
} // namespace System_Vorna
