// Bounds-checked ELF64 reading.
#include "diagnostics/inspection/ElfImage.h"

#include "diagnostics/inspection/SafeMemory.h"

#include <elf.h>

#include <cstring>
#include <initializer_list>

namespace Halvorne::Crash
{
namespace
{
// [offset, offset + count * entry) lies inside the span.
bool Fits(u64 size, u64 offset, u64 count, u64 entry)
{
    // Without this test the product could wrap to a small number and pass the check below. An
    // entry of 0 is let through first, since it would divide by zero and its product is 0 anyway.
    if (entry != 0 && count > (~0ull) / entry)
    {
        return false;
    }
    const u64 bytes = count * entry;
    // Subtracting avoids the sum offset + bytes, which could wrap; testing offset first keeps the
    // subtraction from going below zero. With size 100, offset 90 and 20 bytes, 20 exceeds the
    // remaining 10 and the range is refused.
    return offset <= size && bytes <= size - offset;
}

template <typename T>
bool Load(const u8* data, u64 size, u64 offset, T* out)
{
    if (!Fits(size, offset, 1, sizeof(T)))
    {
        return false;
    }
    // Copied rather than read through a cast pointer, because the offset comes from the image and
    // need not be aligned for T.
    std::memcpy(out, data + offset, sizeof(T));
    return true;
}

bool ReadHeader(const u8* data, u64 size, Elf64_Ehdr* header)
{
    // Load must come first, as it fills the header the other tests look at. Fields are used
    // without byte swapping, hence the demand for little-endian data.
    return Load(data, size, 0, header) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
           header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_ident[EI_DATA] == ELFDATA2LSB;
}

bool VisitTable(const u8* data, u64 size, const Elf64_Shdr& table, const Elf64_Shdr& strings,
                ElfSymbolVisitor visitor, void* user)
{
    // The minimum entry size rules out a division by zero below and keeps each symbol copy inside
    // the table. Larger entries are accepted, and the loop steps by the size the table states.
    if (table.sh_entsize < sizeof(Elf64_Sym) || !Fits(size, table.sh_offset, 1, table.sh_size) ||
        !Fits(size, strings.sh_offset, 1, strings.sh_size))
    {
        return false;
    }
    // A remainder is dropped: 50 bytes of 24-byte entries give 2 symbols.
    const u64 count = table.sh_size / table.sh_entsize;
    const char* names = reinterpret_cast<const char*>(data + strings.sh_offset);
    for (u64 i = 0; i < count; ++i)
    {
        Elf64_Sym symbol;
        std::memcpy(&symbol, data + table.sh_offset + i * table.sh_entsize, sizeof symbol);
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        // Undefined symbols are imports without an address in this image, and name offset 0 stands
        // for no name. The offset is checked against the string table before a pointer is made
        // from it.
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_name == 0 || symbol.st_name >= strings.sh_size)
        {
            continue;
        }
        const char* name = names + symbol.st_name;
        // The search ends with the string table, so a last name without a terminator is skipped
        // instead of being read past the end.
        const void* end = std::memchr(name, '\0', strings.sh_size - symbol.st_name);
        if (end == nullptr || end == name)
        {
            continue;
        }
        const ElfSymbol found{name, static_cast<u32>(static_cast<const char*>(end) - name), symbol.st_value,
                              symbol.st_size};
        // A visitor that stops the walk has found what it wanted; the result is still true.
        if (!visitor(found, user))
        {
            break;
        }
    }
    return true;
}
} // namespace

bool ForEachElfFunction(const u8* data, u64 size, ElfSymbolVisitor visitor, void* user)
{
    Elf64_Ehdr header;
    // This check covers the whole section table, so the copies below need only an index under
    // e_shnum.
    if (data == nullptr || !ReadHeader(data, size, &header) || header.e_shentsize < sizeof(Elf64_Shdr) ||
        !Fits(size, header.e_shoff, header.e_shnum, header.e_shentsize))
    {
        return false;
    }
    // .symtab holds every function; .dynsym only the exported ones.
    for (const u32 wanted : {static_cast<u32>(SHT_SYMTAB), static_cast<u32>(SHT_DYNSYM)})
    {
        for (u32 i = 0; i < header.e_shnum; ++i)
        {
            Elf64_Shdr table;
            std::memcpy(&table, data + header.e_shoff + u64{i} * header.e_shentsize, sizeof table);
            // sh_link is the index of the string table that belongs to this symbol table. It comes
            // from the image and must be in range before it selects a header.
            if (table.sh_type != wanted || table.sh_link >= header.e_shnum)
            {
                continue;
            }
            Elf64_Shdr strings;
            std::memcpy(&strings, data + header.e_shoff + u64{table.sh_link} * header.e_shentsize, sizeof strings);
            if (strings.sh_type != SHT_STRTAB)
            {
                continue;
            }
            // Only the first table with a usable link is walked, so a function listed in both
            // tables is not visited twice. If that table is damaged the result is false, with no
            // second try at .dynsym.
            return VisitTable(data, size, table, strings, visitor, user);
        }
    }
    return true; // a valid image without symbols
}

bool ElfImageStart(const u8* data, u64 size, u64* out)
{
    Elf64_Ehdr header;
    if (data == nullptr || !ReadHeader(data, size, &header) || header.e_phentsize < sizeof(Elf64_Phdr) ||
        !Fits(size, header.e_phoff, header.e_phnum, header.e_phentsize))
    {
        return false;
    }
    for (u32 i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        std::memcpy(&segment, data + header.e_phoff + u64{i} * header.e_phentsize, sizeof segment);
        if (segment.p_type == PT_LOAD)
        {
            // An offset above the address would make the subtraction wrap. Normally address
            // 0x401000 with offset 0x1000 gives the start 0x400000.
            if (segment.p_offset > segment.p_vaddr)
            {
                return false;
            }
            *out = segment.p_vaddr - segment.p_offset;
            return true;
        }
    }
    return false;
}

bool FindBuildIdNote(const u8* notes, u64 size, u8* out, u32 capacity, u32* length)
{
    u64 offset = 0;
    while (notes != nullptr && Fits(size, offset, 1, sizeof(Elf64_Nhdr)))
    {
        Elf64_Nhdr note;
        std::memcpy(&note, notes + offset, sizeof note);
        offset += sizeof note;
        // Name and descriptor are padded to 4 bytes, so 5 becomes 8 and 4 stays 4. Widening to 64
        // bits first keeps the + 3 from wrapping for sizes near 2^32.
        const u64 nameBytes = (u64{note.n_namesz} + 3) & ~3ull;
        const u64 descBytes = (u64{note.n_descsz} + 3) & ~3ull;
        // The descriptor is checked without its padding, so a build id at the very end of the span
        // is accepted. The padding is required further down, only to reach a following note.
        if (!Fits(size, offset, 1, nameBytes) || !Fits(size, offset + nameBytes, 1, note.n_descsz))
        {
            return false;
        }
        // The name size of 4 counts the terminator, which the comparison includes.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + offset, "GNU", 4) == 0)
        {
            // A 20-byte id with a capacity of 16 copies 16 bytes and still reports 20.
            const u32 copy = note.n_descsz < capacity ? note.n_descsz : capacity;
            std::memcpy(out, notes + offset + nameBytes, copy);
            *length = note.n_descsz;
            return true;
        }
        if (!Fits(size, offset + nameBytes, 1, descBytes))
        {
            return false;
        }
        offset += nameBytes + descBytes;
    }
    return false;
}

bool ReadLoadedBuildId(word header, u8* out, u32 capacity, u32* length)
{
    Elf64_Ehdr elf;
    // The limit of 256 program headers bounds the number of probed reads when the header in memory
    // is damaged.
    if (!ReadMemory(header, &elf, sizeof elf) || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 ||
        elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize < sizeof(Elf64_Phdr) || elf.e_phnum > 256)
    {
        return false;
    }
    // The loaded image's bias: its header's address less the first segment's address.
    word start = 0;
    bool haveStart = false;
    // A note segment may be listed before the first loadable one, but its address depends on
    // start. The first pass therefore finds start and the second reads the notes.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (u32 i = 0; i < elf.e_phnum; ++i)
        {
            Elf64_Phdr segment;
            if (!ReadMemory(header + elf.e_phoff + u64{i} * elf.e_phentsize, &segment, sizeof segment))
            {
                return false;
            }
            if (pass == 0 && segment.p_type == PT_LOAD && !haveStart)
            {
                start = segment.p_vaddr - segment.p_offset;
                haveStart = true;
            }
            if (pass == 1 && segment.p_type == PT_NOTE && haveStart)
            {
                u8 notes[1024];
                // Longer note segments are cut to the buffer; FindBuildIdNote gets the cut size
                // and rejects a note that crosses it.
                const u64 bytes = segment.p_filesz < sizeof notes ? segment.p_filesz : sizeof notes;
                // With header 0x7f0000000000, start 0 and a segment address of 0x2c4, the notes
                // lie at 0x7f00000002c4.
                const word address = header - start + segment.p_vaddr;
                // An image can have several note segments, so one that is unreadable or has no
                // build id does not end the search.
                if (ReadMemory(address, notes, bytes) && FindBuildIdNote(notes, bytes, out, capacity, length))
                {
                    return true;
                }
            }
        }
    }
    return false;
}
} // namespace Halvorne::Crash
