#pragma once
// Unsigned integers of any size, for the signature operations: a growable vector of
// 32-bit limbs, least significant first, read from a start index on (so that a number
// can be a view into part of a vector). Leading zero limbs are allowed; they are
// trimmed wherever a length matters. A result may be one of its operands.
//
// Every operation takes the result first, then the operands, then (where it needs
// temporaries) a pool: a BigNumber whose 16 scratch numbers it borrows in stack order,
// so that repeated operations allocate nothing beyond vector growth. A null pool, or
// one whose scratch numbers are all in use, makes the operation allocate its own.
//
// Preconditions the arithmetic cannot meet have defined results instead of undefined
// behaviour: a - b with a < b gives 0; division by zero gives the quotient 0 and the
// remainder a; power modulo 0 gives 0; a modular inverse that does not exist gives 0.
// Vector growth may throw std::bad_alloc: the library's bool entry points above this
// area catch it and fail.

#include "core/base/Types.h"

#include <vector>

namespace System_Vorna
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

struct BigValue
{
    std::vector<u32> limbs;
    u32 start = 0; // the number is limbs[start ...]
};

constexpr u32 kBigScratchCount = 16;

struct BigNumber
{
    BigValue value;
    BigValue scratch[kBigScratchCount];
    u32 scratchInUse = 0;
    std::vector<u8> bytes; // the last byte or text conversion into the object
};

// Allocation and the simple setters.
[[nodiscard]] BigNumber* BigNew(); // null when memory runs out
void BigDelete(BigNumber* number);  // null is accepted
void BigSetZero(BigNumber* r);
void BigSetOne(BigNumber* r);
void BigSetU32(BigNumber* r, u32 value);
void BigSetPowerOfTwo(BigNumber* r, u32 exponent);
void BigCopy(BigNumber* r, const BigNumber* a);

// Conversions. Bytes are little-endian; the byte forms leave out the most significant
// zero bytes (zero gives no bytes).
void BigFromBytes(BigNumber* r, const u8* bytes, u32 count);
// A length in base-255 digits (every byte before the first 0xFF, most significant
// first), the 0xFF, then that many bytes (at most what is left). Gives the bytes
// consumed; without a 0xFF the number is 0 and everything counts as consumed.
u32 BigFromLengthPrefixed(BigNumber* r, const u8* bytes, u32 count);
// The leading decimal digits of the text (none: 0).
void BigFromDecimal(BigNumber* r, const char* text);
// Into a buffer of size bytes (cut to it); gives the count written.
u32 BigToBytes(const BigNumber* a, u8* buffer, u32 size);
void BigToBytes(const BigNumber* a, std::vector<u8>* out, bool append);
// Into the object's own byte buffer, valid until its next conversion.
[[nodiscard]] const u8* BigToBytes(BigNumber* a, u32* count);
// The digits of the byte count in base 255 (most significant first, so that
// BigFromLengthPrefixed reads them back), 0xFF, then the bytes. Into a buffer (the
// count needed is given, and nothing is written when it does not fit), a vector, or
// the object's buffer.
u32 BigToLengthPrefixed(const BigNumber* a, u8* buffer, u32 size);
void BigToLengthPrefixed(const BigNumber* a, std::vector<u8>* out, bool append);
[[nodiscard]] const u8* BigToLengthPrefixed(BigNumber* a, u32* count);
// NUL-terminated decimal digits ("0" for zero). The buffer form cuts to its size
// (a size of 0 writes nothing) and gives the length of the full text.
u32 BigToDecimal(const BigNumber* a, char* buffer, u32 size, BigNumber* pool);
void BigToDecimal(const BigNumber* a, std::vector<char>* out, BigNumber* pool); // NUL included
[[nodiscard]] const char* BigToDecimal(BigNumber* a, BigNumber* pool); // the object's buffer
[[nodiscard]] u32 BigToU32(const BigNumber* a);

// Arithmetic.
void BigAdd(BigNumber* r, const BigNumber* a, const BigNumber* b);
void BigSubtract(BigNumber* r, const BigNumber* a, const BigNumber* b);
void BigAddSmall(BigNumber* r, const BigNumber* a, u32 k);
void BigSubtractSmall(BigNumber* r, const BigNumber* a, u32 k);
void BigIncrement(BigNumber* r, const BigNumber* a);
void BigDecrement(BigNumber* r, const BigNumber* a);
void BigMultiply(BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool);
void BigSquare(BigNumber* r, const BigNumber* a, BigNumber* pool);
void BigMultiplySmall(BigNumber* r, const BigNumber* a, u64 k);
// q or r may be null when only the other is wanted.
void BigDivide(BigNumber* q, BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool);
void BigModulo(BigNumber* r, const BigNumber* a, const BigNumber* m, BigNumber* pool);
// Gives the remainder (a itself when k is 0, q then 0).
u64 BigDivideSmall(BigNumber* q, const BigNumber* a, u64 k);
void BigMultiplyModulo(BigNumber* r, const BigNumber* a, const BigNumber* b, const BigNumber* m, BigNumber* pool);
void BigPower(BigNumber* r, const BigNumber* a, u32 k, BigNumber* pool);
// Odd moduli take Montgomery products, with the constants of the last few moduli kept
// (safe from any thread); even ones schoolbook products with a division after each.
void BigPowerModulo(BigNumber* r, const BigNumber* a, const BigNumber* e, const BigNumber* m, BigNumber* pool);
void BigGcd(BigNumber* r, const BigNumber* a, const BigNumber* b, BigNumber* pool);
void BigModularInverse(BigNumber* r, const BigNumber* a, const BigNumber* m, BigNumber* pool);

// Bitwise operations (missing limbs count as 0; not works over a's own limbs).
void BigAnd(BigNumber* r, const BigNumber* a, const BigNumber* b);
void BigOr(BigNumber* r, const BigNumber* a, const BigNumber* b);
void BigXor(BigNumber* r, const BigNumber* a, const BigNumber* b);
void BigNot(BigNumber* r, const BigNumber* a);
void BigShiftLeft(BigNumber* r, const BigNumber* a, u32 bits);
void BigShiftRight(BigNumber* r, const BigNumber* a, u32 bits);

// Tests.
[[nodiscard]] int BigCompare(const BigNumber* a, const BigNumber* b); // -1, 0, 1
[[nodiscard]] u32 BigBitLength(const BigNumber* a);
[[nodiscard]] bool BigIsZero(const BigNumber* a);
[[nodiscard]] bool BigIsOne(const BigNumber* a);
[[nodiscard]] bool BigIsEven(const BigNumber* a);
[[nodiscard]] bool BigIsOdd(const BigNumber* a);

// Trial division by the odd primes to 1021, Miller-Rabin to the bases 3 to 17 below n,
// then 2^n mod n = 2. Even numbers (2 included), 0 and 1 fail.
[[nodiscard]] bool BigIsProbablePrime(const BigNumber* n, BigNumber* pool);
// The first probable prime p from 2^(bits-1) + 2^(bits-2) + (start mod 2^(bits-2)) on,
// over odd numbers below 2^bits (wrapping back by 2^(bits-2)), with gcd(p - 1, e) = 1.
// False for fewer than 3 bits, an even e, or when no such prime turns up.
[[nodiscard]] bool BigGeneratePrime(BigNumber* p, u32 bits, const BigNumber* start, const BigNumber* e,
                                    BigNumber* pool);
// A multiply-with-carry generator kept in state (seeded from the system's random source
// while state is zero) gives as many limbs as bound has; r = those mod bound.
[[nodiscard]] bool BigRandomBelow(BigNumber* r, const BigNumber* bound, BigNumber* state, BigNumber* pool);
} // namespace System_Vorna
