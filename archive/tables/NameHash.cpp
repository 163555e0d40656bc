// Name hash and block cipher.
#include "archive/tables/NameHash.h"

#include "archive/format/ByteOrder.h"
#include "archive/tables/ScramblerConstants.h"

namespace System_Vorna
{
namespace
{
namespace S = Scrambler;
using Halvorne::u32;
using Halvorne::u8;

// Folds ASCII letters only; bytes from 0x80 up pass unchanged, so names that differ in case there
// hash differently.
constexpr u8 CaseFold(u8 c)
{
    if (c >= 'a' && c <= 'z')
    {
        return static_cast<u8>(c - 'a' + 'A');
    }
    return c == '/' ? static_cast<u8>('\\') : c;
}
} // namespace

u32 HashString(const char* name, u32 type)
{
    // A type of 0x1000003 is cut to 3 and uses row 3, while 7 becomes 7 % 5 = 2.
    type &= 0xFFFFFFu;
    // Types 0 to 4 take their own row (4 is the cipher's); a type past the table wraps
    // instead of reading beyond it.
    type %= static_cast<u32>(S::kRows);
    u32 a = S::kFirstSeed;
    u32 b = S::kSecondSeed;
    const u32* row = S::kTable.data() + type * S::kRowWords;
    // An empty name skips the loop and gives kFirstSeed. Bytes are read unsigned, so the row index
    // stays within 0 to 255.
    for (const u8* p = reinterpret_cast<const u8*>(name); *p != 0; ++p)
    {
        const u32 u = CaseFold(*p);
        a = row[u] ^ (a + b);
        // Takes the a just computed, so the two updates cannot be swapped.
        b = u + a + b * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
    }
    return a;
}

void DecryptBlock(void* buffer, std::size_t length, u32 key)
{
    u8* p = static_cast<u8*>(buffer);
    const u32* row = S::kTable.data() + S::kCipherRow * S::kRowWords;
    u32 s = S::kSecondSeed;
    for (std::size_t i = 0; i + 4 <= length; i += 4)
    {
        s += row[key & 0xFF];
        const u32 plain = ReadU32(p + i) ^ (key + s);
        WriteU32(p + i, plain);
        key = S::UpdateKey(key);
        // The state is fed with the plain word, so each word depends on those before it and
        // decryption must start at the first word of the block.
        s = plain + s * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
    }
}

void EncryptBlock(void* buffer, std::size_t length, u32 key)
{
    u8* p = static_cast<u8*>(buffer);
    const u32* row = S::kTable.data() + S::kCipherRow * S::kRowWords;
    u32 s = S::kSecondSeed;
    for (std::size_t i = 0; i + 4 <= length; i += 4)
    {
        s += row[key & 0xFF];
        // Kept before the overwrite, since the state must take the plain word here as in
        // DecryptBlock for the two to undo each other.
        const u32 plain = ReadU32(p + i);
        WriteU32(p + i, plain ^ (key + s));
        key = S::UpdateKey(key);
        s = plain + s * S::kAccumulatorMultiplier + S::kAccumulatorAddend;
    }
}
} // namespace System_Vorna
