// The implode decoder. The code lengths of the three fixed codes are the format's own,
// kept in its run-length form (low nibble a length, high nibble + 1 a count); the
// decoding tables (count per length, symbols in canonical order) are built once.
// Stream bits are complemented before they are matched against the canonical codes.
#include "archive/compression/Explode.h"

#include "archive/compression/Codecs.h"

#include <cstring>

namespace System_SComp
{
namespace
{
// Decodes an imploded stream in one forward pass. Run reads the two header bytes and then loops
// over literals and matches, pulling bits through Bits and NextByte and storing bytes with Put.
// The window is both the match history and the output buffer, so bytes leave in window-sized
// portions and once more at the end. Helpers that fail leave their code in State::error for Run to
// return, while header and distance faults are returned directly. ExplodeDecode runs the same
// decoder between two memory buffers by way of small callbacks.
constexpr int kMaxBits = 13;
constexpr u32 kWindowBytes = 4096;
constexpr u32 kEndLength = 519;

constexpr u8 kLiteralLengths[] = {
    0x0B, 0x7C, 0x08, 0x07, 0x1C, 0x07, 0xBC, 0x0D, 0x4C, 0x04, 0x0A, 0x08, 0x0C, 0x0A, 0x0C, 0x0A, 0x08, 0x17, 0x08,
    0x09, 0x07, 0x06, 0x07, 0x08, 0x07, 0x06, 0x37, 0x08, 0x17, 0x18, 0x0C, 0x0B, 0x07, 0x09, 0x0B, 0x0C, 0x06, 0x07,
    0x16, 0x05, 0x07, 0x18, 0x06, 0x0B, 0x09, 0x06, 0x07, 0x16, 0x07, 0x0B, 0x26, 0x07, 0x09, 0x08, 0x19, 0x0B, 0x08,
    0x0B, 0x09, 0x0C, 0x08, 0x0C, 0x05, 0x26, 0x05, 0x26, 0x05, 0x0B, 0x07, 0x05, 0x06, 0x15, 0x06, 0x0A, 0x35, 0x08,
    0x07, 0x18, 0x0A, 0x1B, 0x2C, 0xFD, 0xFD, 0xFD, 0xFC, 0xFC, 0xFC, 0x0D, 0x0C, 0x2D, 0x0C, 0x2D, 0x0C, 0x3D, 0x0C,
    0x2D, 0x2C, 0xAD};
constexpr u8 kLengthLengths[] = {0x02, 0x23, 0x24, 0x35, 0x26, 0x17};
constexpr u8 kDistanceLengths[] = {0x02, 0x14, 0x35, 0xE6, 0xF7, 0x97, 0xF8};

// Both arrays are indexed by the length symbol: symbol 8 reads one extra bit and gives 10 or 11.
// Symbol 15 reaches at most 264 + 255 = 519, which is the end code, so the longest real match is
// 518.
constexpr u16 kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr u8 kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// The codes themselves are not stored, since Decode derives them from the counts. count[0] holds
// the symbols without a code and takes no part in matching.
struct Huffman
{
    u16 count[kMaxBits + 1];
    u16 symbol[256];
};

// Builds the table; false when the code is not complete (it is for the fixed codes).
bool Build(Huffman& h, const u8* packed, int packedCount)
{
    u8 lengths[256];
    int symbols = 0;
    for (int i = 0; i < packedCount; ++i)
    {
        // A byte 0x41 would give five symbols of length 1. The bound on symbols keeps a long run
        // inside the array.
        for (int n = (packed[i] >> 4) + 1; n > 0 && symbols < 256; --n)
        {
            lengths[symbols++] = packed[i] & 0x0F;
        }
    }
    std::memset(h.count, 0, sizeof h.count);
    for (int s = 0; s < symbols; ++s)
    {
        ++h.count[lengths[s]];
    }
    u16 offsets[kMaxBits + 2] = {};
    // left is the number of codes still free at the current length: it doubles with each bit and
    // drops by the codes used. One code of length 1 and two of length 2 give 2 - 1 = 1, then 2 - 2
    // = 0, a complete code. A negative value means more codes than the bits can tell apart.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len)
    {
        left = left * 2 - h.count[len];
        if (left < 0)
        {
            return false;
        }
        // The last pass writes index kMaxBits + 1, which is why offsets has one element more than
        // count.
        offsets[len + 1] = static_cast<u16>(offsets[len] + h.count[len]);
    }
    // Walking the symbols in ascending order keeps each length's group sorted, as canonical
    // numbering requires.
    for (int s = 0; s < symbols; ++s)
    {
        if (lengths[s] != 0)
        {
            h.symbol[offsets[lengths[s]]++] = static_cast<u16>(s);
        }
    }
    return left == 0;
}

struct Tables
{
    Huffman literal;
    Huffman length;
    Huffman distance;
    bool complete;
};

const Tables& FixedTables()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the tables are constant afterwards.
    static const Tables tables = [] {
        Tables t{};
        t.complete = Build(t.literal, kLiteralLengths, sizeof kLiteralLengths) &&
                     Build(t.length, kLengthLengths, sizeof kLengthLengths) &&
                     Build(t.distance, kDistanceLengths, sizeof kDistanceLengths);
        return t;
    }();
    return tables;
}

constexpr int kOutOfInput = 2;
constexpr int kOutputRefused = 1;
// Reported when 13 bits match no code, and also when the fixed tables did not build completely.
constexpr int kBadSymbol = -4;

// next is both the write position and the number of bytes not handed over yet, because Put empties
// the window as soon as it is full. After a wrap, the bytes from next onwards are still the older
// history that matches may refer to.
struct State
{
    ExplodeInput input;
    void* inputContext;
    const u8* piece = nullptr;
    u32 left = 0;
    u32 bitBuffer = 0;
    int bitCount = 0;
    ExplodeOutput output;
    void* outputContext;
    u32 next = 0;       // bytes in the window
    bool first = true;  // the window has not wrapped yet
    u8 window[kWindowBytes];
    int error = 0;
};

bool NextByte(State& s, u32* value)
{
    if (s.left == 0)
    {
        s.left = s.input(s.inputContext, &s.piece);
        if (s.left == 0)
        {
            s.error = kOutOfInput;
            return false;
        }
    }
    *value = *s.piece++;
    --s.left;
    return true;
}

// need bits, least significant first.
bool Bits(State& s, int need, u32* value)
{
    // New bytes go in above the bits already held. With 3 bits held and 8 needed, one byte enters
    // at bit 3 and 3 bits stay behind for the next call. A need of 0 reads nothing and yields 0,
    // which the length symbols without extra bits rely on.
    u32 v = s.bitBuffer;
    while (s.bitCount < need)
    {
        u32 byte = 0;
        if (!NextByte(s, &byte))
        {
            return false;
        }
        v |= byte << s.bitCount;
        s.bitCount += 8;
    }
    s.bitBuffer = v >> need;
    s.bitCount -= need;
    *value = v & ((1u << need) - 1);
    return true;
}

// Reads one bit at a time. first is the lowest code of the current length and index is the place
// of its symbol, so a code below first + count belongs to this length. With one code of length 1
// and two of length 2, stream bits 0, 1 become 1, 0: code 1 is too large for length 1, then code 2
// equals first and selects symbol[1].
bool Decode(State& s, const Huffman& h, u32* symbol)
{
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len)
    {
        u32 bit = 0;
        if (!Bits(s, 1, &bit))
        {
            return false;
        }
        code |= static_cast<int>(bit ^ 1);
        const int count = h.count[len];
        if (code - count < first)
        {
            *symbol = h.symbol[index + (code - first)];
            return true;
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    s.error = kBadSymbol;
    return false;
}

// Leaves next alone; Put resets it after a successful hand-over.
bool Flush(State& s)
{
    if (s.next != 0 && s.output(s.outputContext, s.window, s.next) != 0)
    {
        s.error = kOutputRefused;
        return false;
    }
    return true;
}

bool Put(State& s, u8 value)
{
    s.window[s.next++] = value;
    if (s.next == kWindowBytes)
    {
        if (!Flush(s))
        {
            return false;
        }
        s.next = 0;
        s.first = false;
    }
    return true;
}

int Run(State& s)
{
    const Tables& tables = FixedTables();
    if (!tables.complete)
    {
        return kBadSymbol;
    }
    u32 literalCoding = 0;
    if (!Bits(s, 8, &literalCoding))
    {
        return s.error;
    }
    if (literalCoding > 1)
    {
        return -1;
    }
    u32 dictionaryBits = 0;
    if (!Bits(s, 8, &dictionaryBits))
    {
        return s.error;
    }
    if (dictionaryBits < 4 || dictionaryBits > 6)
    {
        return -2;
    }
    for (;;)
    {
        u32 flag = 0;
        if (!Bits(s, 1, &flag))
        {
            return s.error;
        }
        if (flag == 0)
        {
            u32 literal = 0;
            // With coding 1 literals are Huffman coded, with coding 0 they are plain 8-bit values.
            const bool ok = literalCoding ? Decode(s, tables.literal, &literal) : Bits(s, 8, &literal);
            if (!ok || !Put(s, static_cast<u8>(literal)))
            {
                return s.error;
            }
            continue;
        }
        u32 symbol = 0;
        u32 extra = 0;
        if (!Decode(s, tables.length, &symbol) || !Bits(s, kLengthExtra[symbol], &extra))
        {
            return s.error;
        }
        const u32 length = kLengthBase[symbol] + extra;
        if (length == kEndLength)
        {
            return 0;
        }
        // A two-byte match carries 2 low distance bits whatever the header says. Otherwise, with 6
        // dictionary bits, symbol 3 and low bits 5 give 3 * 64 + 5 + 1 = 198.
        const int lowBits = length == 2 ? 2 : static_cast<int>(dictionaryBits);
        u32 distanceSymbol = 0;
        u32 low = 0;
        if (!Decode(s, tables.distance, &distanceSymbol) || !Bits(s, lowBits, &low))
        {
            return s.error;
        }
        const u32 distance = (distanceSymbol << lowBits) + low + 1;
        // Before the first wrap only next bytes exist to copy from; afterwards the whole window is
        // history.
        if (s.first && distance > s.next)
        {
            return -3;
        }
        // Copying byte by byte lets a match overlap its own output: distance 1 and length 5 repeat
        // the last byte five times. The source is worked out anew each time because Put may set
        // next back to 0. With next 2 and distance 5 it is 4093.
        for (u32 i = 0; i < length; ++i)
        {
            const u32 from = (s.next + kWindowBytes - distance) % kWindowBytes;
            if (!Put(s, s.window[from]))
            {
                return s.error;
            }
        }
    }
}

struct BlockInput
{
    const u8* data;
    u32 length;
};

u32 HandWholeBlock(void* context, const u8** piece)
{
    BlockInput* input = static_cast<BlockInput*>(context);
    *piece = input->data;
    const u32 length = input->length;
    // The second call then returns 0, which the decoder takes as the end of input.
    input->length = 0;
    return length;
}

struct BlockOutput
{
    u8* data;
    u32 capacity;
    u32 used;
};

int AppendToBlock(void* context, const u8* data, u32 length)
{
    BlockOutput* output = static_cast<BlockOutput*>(context);
    // used stays within capacity, so the subtraction cannot wrap, whereas adding length to used
    // could.
    if (length > output->capacity - output->used)
    {
        return 1;
    }
    std::memcpy(output->data + output->used, data, length);
    output->used += length;
    return 0;
}
} // namespace

int ExplodeStream(ExplodeInput input, void* inputContext, ExplodeOutput output, void* outputContext)
{
    State state{};
    state.input = input;
    state.inputContext = inputContext;
    state.output = output;
    state.outputContext = outputContext;
    int result = Run(state);
    // What was decoded is handed over, also before an error.
    if (result != kOutputRefused && state.next != 0 && output(outputContext, state.window, state.next) != 0 &&
        result == 0)
    {
        // A refusal here replaces only a successful result; an earlier error code is kept.
        result = kOutputRefused;
    }
    return result;
}

bool ExplodeDecode(u8* out, u32* outLength, const u8* in, u32 inLength)
{
    // outLength brings the capacity in and is rewritten on success only, though a failed decode
    // may already have filled part of out. Input behind the end code is ignored.
    BlockInput input{in, inLength};
    BlockOutput output{out, *outLength, 0};
    if (ExplodeStream(HandWholeBlock, &input, AppendToBlock, &output) != 0)
    {
        return false;
    }
    *outLength = output.used;
    return true;
}

bool ImplodeCompress(u8* /*out*/, u32* outLength, const u8* /*in*/, u32 inLength, int* extra, u8 /*level*/)
{
    if (extra != nullptr)
    {
        *extra = 0;
    }
    *outLength = inLength;
    return true;
}
} // namespace System_SComp
