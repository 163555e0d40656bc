#pragma once
// The limb-level operations behind BigNumber.h, on values (a limb vector and its start
// index), and the scratch numbers borrowed from a pool. Only the bignum area's own
// files include this.

#include "archive/bignum/BigNumber.h"

#include <memory>
#include <span>

namespace System_Vorna::Big
{
// The value's limbs from its start index on, without leading zero limbs.
[[nodiscard]] std::span<const u32> Digits(const BigValue& v);
[[nodiscard]] inline u32 Length(const BigValue& v)
{
    return static_cast<u32>(Digits(v).size());
}
// Makes r exactly n limbs long (from its start index) and gives them; the contents
// are what r held, zeros beyond.
u32* Resize(BigValue& r, u32 n);
void SetSmall(BigValue& r, u64 value);
void Copy(BigValue& r, const BigValue& a);
// Takes the contents of from (which is left in an unspecified state).
void Take(BigValue& r, BigValue& from);

[[nodiscard]] int Compare(const BigValue& a, const BigValue& b);
void Add(BigValue& r, const BigValue& a, const BigValue& b);
void Subtract(BigValue& r, const BigValue& a, const BigValue& b);
void AddSmall(BigValue& r, const BigValue& a, u32 k);
void SubtractSmall(BigValue& r, const BigValue& a, u32 k);
void ShiftLeft(BigValue& r, const BigValue& a, u32 bits);
void ShiftRight(BigValue& r, const BigValue& a, u32 bits);
void MultiplySmall(BigValue& r, const BigValue& a, u64 k);
u64 DivideSmall(BigValue* q, const BigValue& a, u64 k);
[[nodiscard]] u32 BitLength(const BigValue& a);
[[nodiscard]] inline bool IsZero(const BigValue& a)
{
    return Length(a) == 0;
}
[[nodiscard]] bool IsOne(const BigValue& a);

// A scratch number borrowed from the pool for the scope; its own value when the pool
// is null or used up. Scopes nest, so borrowing is in stack order.
class Scratch
{
public:
    explicit Scratch(BigNumber* pool);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] BigValue& operator*() const { return *m_value; }
    [[nodiscard]] BigValue* operator->() const { return m_value; }

private:
    BigNumber* m_pool;
    BigValue* m_value;
    BigValue m_own;
};

// r = a x b, r = a x a (r may alias an operand).
void Multiply(BigValue& r, const BigValue& a, const BigValue& b, BigNumber* pool);
void Square(BigValue& r, const BigValue& a, BigNumber* pool);
// q = a / b, rem = a mod b; either may be null (each may alias an operand).
void Divide(BigValue* q, BigValue* rem, const BigValue& a, const BigValue& b, BigNumber* pool);
void MultiplyModulo(BigValue& r, const BigValue& a, const BigValue& b, const BigValue& m, BigNumber* pool);
// Montgomery products for an odd modulus above 1, the schoolbook products with a
// division after each otherwise.
void PowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool);
// The same with the constants of an odd modulus taken from those kept per modulus.
void KeptPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool);
// Schoolbook products and a division after each, for any modulus.
void DividingPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const BigValue& m, BigNumber* pool);

// The constants of Montgomery products modulo an odd m above 1, on 64-bit limbs.
struct MontgomeryModulus
{
    std::vector<u32> digits;    // m, trimmed: what it is kept by
    std::vector<u64> limbs;     // m
    std::vector<u64> squareOfR; // R^2 mod m, R = 2^(64 x limbs)
    u64 inverse = 0;            // -m^-1 mod 2^64
};
[[nodiscard]] std::shared_ptr<const MontgomeryModulus> MakeMontgomeryModulus(const BigValue& m, BigNumber* pool);
// Those of the last few moduli are kept (safe from any thread).
[[nodiscard]] std::shared_ptr<const MontgomeryModulus> KeptMontgomeryModulus(const BigValue& m, BigNumber* pool);
// r = a^e mod m; r may be any operand.
void MontgomeryPowerModulo(BigValue& r, const BigValue& a, const BigValue& e, const MontgomeryModulus& mont,
                           BigNumber* pool);
void Gcd(BigValue& r, const BigValue& a, const BigValue& b, BigNumber* pool);
} // namespace System_Vorna::Big
