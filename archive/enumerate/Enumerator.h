#pragma once
// Enumerators list the file names of an archive below a directory prefix, one per
// call, and optionally the directories met on the way. Archives with an archive file
// are listed from their name list, in name order (VNQEnumerator) or in block order
// (VNQEnumeratorBlockOrder); directory archives from the disk (OnDiskEnumerator).
// Names are written relative to the prefix with '\' as separator. An enumerator is
// used by one thread at a time and keeps its archive open while it lives.

#include "archive/handles/Archive.h"

#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

// Enumeration flags.
enum EnumerateFlag : Halvorne::u32
{
    ENUMERATE_RECURSIVE = 0x1,
    ENUMERATE_FILES = 0x2,
    ENUMERATE_DIRECTORIES = 0x4,
    ENUMERATE_DELETED = 0x8, // name-list enumerators: deletion markers too (files as with 0x2)
    ENUMERATE_BLOCK_ORDER = 0x10,
};

// Results of Next.
enum EnumerateResult : int
{
    ENUMERATE_END = 0,
    ENUMERATE_END_INCOMPLETE = 1, // the archive's name list misses some files
    ENUMERATE_FILE = 2,
    ENUMERATE_DIRECTORY = 3,
    ENUMERATE_DELETION_MARKER = 4,
    ENUMERATE_TOO_LONG = 6, // the name did not fit the buffer; the enumeration is over
};

namespace Halvorne::Vorna
{
using System_Vorna::Archive;

class Enumerator
{
public:
    Enumerator(Archive* archive, u32 flags);
    virtual ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    [[nodiscard]] virtual bool Begin() = 0;
    // Writes the next name (bounded, terminated) into buffer; a null buffer or size 0
    // writes nothing and gives the same codes.
    [[nodiscard]] virtual int Next(char* buffer, u32 size) = 0;
    [[nodiscard]] virtual bool Restart(const char* directory);
    // The prefix: path with '/' turned into '\' and exactly one trailing '\' (none
    // when empty).
    virtual void SetDirectory(const char* path);

    [[nodiscard]] const std::string& Prefix() const { return m_prefix; }

protected:
    Archive* m_archive;
    u32 m_flags;
    std::string m_prefix;
};

class VNQEnumerator : public Enumerator
{
public:
    VNQEnumerator(Archive* archive, u32 flags);
    ~VNQEnumerator() override;
    [[nodiscard]] bool Begin() override;
    [[nodiscard]] int Next(char* buffer, u32 size) override;
    [[nodiscard]] bool Restart(const char* directory) override;
    // Seeds the set of reported directories with the prefix minus its trailing '\'.
    void SeedDirectories();

protected:
    [[nodiscard]] virtual std::size_t PairCount() const;
    [[nodiscard]] virtual System_Vorna::NamePair PairAt(std::size_t index) const;
    [[nodiscard]] virtual u32 LookupFlags() const { return 0x10; }
    bool AcquireNames();

    bool m_namesComplete = false;
    bool m_acquired = false;
    std::size_t m_cursor = 0;
    std::unordered_set<std::string> m_directories;
};

class VNQEnumeratorBlockOrder : public VNQEnumerator
{
public:
    using VNQEnumerator::VNQEnumerator;
    ~VNQEnumeratorBlockOrder() override;
    [[nodiscard]] bool Begin() override;

protected:
    [[nodiscard]] std::size_t PairCount() const override { return m_ordered.size(); }
    [[nodiscard]] System_Vorna::NamePair PairAt(std::size_t index) const override { return m_ordered[index]; }
    [[nodiscard]] u32 LookupFlags() const override { return 0; }

private:
    std::vector<System_Vorna::NamePair> m_ordered;
};

class OnDiskEnumerator : public Enumerator
{
public:
    using Enumerator::Enumerator;
    ~OnDiskEnumerator() override;
    [[nodiscard]] bool Begin() override;
    [[nodiscard]] int Next(char* buffer, u32 size) override;

private:
    bool List(const std::string& directory);
    int Emit(const std::string& path, char* buffer, u32 size, int code);

    std::deque<std::string> m_files;
    std::deque<std::string> m_directories;
};
} // namespace Halvorne::Vorna

// subpath below the archive's root (or a view's prefix); flags need 0x2 or 0x4.
[[nodiscard]] bool SFileOpenArchiveEnumerator(ArchiveHandle archive, const char* subpath, Halvorne::u32 flags,
                                              Halvorne::Vorna::Enumerator** out);
[[nodiscard]] int SFileEnumerateNext(Halvorne::Vorna::Enumerator* enumerator, char* buffer, Halvorne::u32 size);
[[nodiscard]] bool SFileEnumeratorSetDirectory(Halvorne::Vorna::Enumerator* enumerator, const char* directory);
bool SFileCloseEnumerator(Halvorne::Vorna::Enumerator* enumerator);
