#pragma once
// UTF-8 and UTF-16 texts, the middle-shortening of a UTF-8 text, and digests as hex.
//
// UTF-8 is read and written as RFC 2279 has it, with sequences of up to six bytes; the
// converters trust a lead byte's length and do not check its continuation bytes, except
// that a NUL always ends the text, also inside a sequence. UTF-16 is in host byte order;
// a high surrogate followed by a low one is one code point, any other surrogate converts
// like any other value. A negative input count reads up to the terminator.
//
// Results of the converters: 0 when the terminator was converted; -1 when the input ended
// before a terminator; when the output is full, the bytes the next character needs
// (writing UTF-8) or 1 (writing UTF-16, a surrogate pair included); and, reading UTF-8,
// minus the sequence length when the input ends inside a sequence. outWritten and inRead
// may be null.

#include "core/base/Types.h"

namespace Halvorne::String
{
int ConvertUTF16ToUTF8(char* out, u32 outSize, const u16* in, int inCount, u32* outWritten, u32* inRead);
int UTF16ToUTF8(char* out, u32 outSize, const u16* in);
int ConvertUTF8ToUTF16(u16* out, u32 outCount, const char* in, int inLength, u32* outWritten, u32* inRead);

// Bytes (units) the conversion needs, terminator included; -1 for a null or empty input
// or one that ends before a terminator.
[[nodiscard]] int UTF8LengthOfUTF16(const u16* in, int inCount, u32* inRead);
[[nodiscard]] int UTF16LengthOfUTF8(const char* in, int inLength, u32* inRead);

// Counts the characters of strict UTF-8 (sequences of one to four bytes) up to the NUL or
// maxBytes bytes; false at a bad lead or continuation byte, or a character that the
// limit cuts. count, when given, receives the characters counted.
[[nodiscard]] bool CountUTF8Chars(const char* in, u32 maxBytes, u32* count);
// 1 to 4 from a strict UTF-8 lead byte; 0 for a NUL or any other byte.
[[nodiscard]] int UTF8SequenceLength(const char* at);
// The code point at the cursor, which moves past it; 0xFFFD for a continuation byte that
// is not 10xxxxxx, with the cursor left on that byte. At the terminator: 0, unmoved.
u32 DecodeUTF8(const char** cursor);
// Writes one to six bytes and a NUL (out needs 7 bytes); values above 0x7FFFFFFF are
// written as U+FFFD. Gives the bytes written before the NUL.
u32 EncodeUTF8(char* out, u32 codePoint);
[[nodiscard]] u32 WideLength(const u16* text);

// At most maxChars characters: a longer text keeps its start and end around "...".
// Characters are written whole and never past outSize, so a small buffer gets a shorter
// result. Null for a null or empty text, a null out, an outSize of 0 or below maxChars,
// a maxChars below 3, and a text that is not strict UTF-8.
char* TruncateMiddleUTF8(const char* text, char* out, u32 outSize, u32 maxChars);
// 32 upper-case hexadecimal digits and a NUL; false, writing nothing, below 33 bytes.
[[nodiscard]] bool DigestToHex(const u8 digest[16], char* out, int outSize);
} // namespace Halvorne::String
