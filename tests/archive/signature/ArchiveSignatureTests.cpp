// Strong signatures of archives: archives signed with a test key pair (OpenSSL does
// the signing) authenticate through the default-key setting and the Ex form; a byte
// changed anywhere in the signed range, a missing, short or misnamed block, a wrong
// key or another text fail; the buffer forms, the key context and the key setting.
#include "archive/bignum/BigNumber.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/signature/ArchiveKeyContext.h"
#include "archive/signature/ArchiveSignature.h"
#include "archive/signature/SignatureKey.h"
#include "core/hash/HashSHA1.h"

#include "tests/archive/support/ArchiveSigning.h"
#include "tests/archive/support/ArchiveTesting.h"

#include <gtest/gtest.h>

using namespace ArchiveTest;
using System_Vorna::SIGNATURE_BAD;
using System_Vorna::SIGNATURE_NO_VERDICT;
using System_Vorna::SIGNATURE_STRONG;

namespace
{
// The function-local static is built on the first call and then shared by the tests of this
// process, so the 2048-bit key generation is paid for once. The returned reference stays valid
// until the process ends.
const TestKeyPair& Key()
{
    static const TestKeyPair key = GenerateTestKeyPair(2048);
    return key;
}

// A second, independent pair of the same length. Because the length matches Key(), a check that
// fails with it fails on the key's value and not on its size.
const TestKeyPair& OtherKey()
{
    static const TestKeyPair key = GenerateTestKeyPair(2048);
    return key;
}

constexpr std::size_t kPrefix = 512; // user data before the archive header

// The file image together with the limits of its signed range. Bytes from header up to end are the
// archive; from end on comes the signature block, a 4-byte tag followed by as many signature bytes
// as the modulus has.
struct SignedArchive
{
    Bytes bytes;
    std::size_t header = 0;
    std::size_t end = 0;
};

// Builds prefix, archive and signature block in that order. The archive is 44 header bytes, 3000
// and 10 bytes of file data, a 256-byte hash table and a 32-byte block table, 3342 in all, so end
// is 512 + 3342 = 3854.
SignedArchive MakeSigned(const TestKeyPair& key, const std::string& text = "")
{
    SignedArchive a;
    const Bytes archive = BuildArchive({{"readme.txt", std::string(3000, 'r')}, {"data.bin", "0123456789"}}, {}).bytes;
    a.bytes = UserDataPrefix(16, kPrefix);
    a.bytes.insert(a.bytes.end(), archive.begin(), archive.end());
    a.header = kPrefix;
    // Must be taken before SignArchive runs, because the bytes then grow by the signature block
    // and the size no longer marks the end of the signed range.
    a.end = a.bytes.size();
    a.bytes = SignArchive(a.bytes, a.header, a.end, key, text);
    return a;
}

// The default signature key is a process-wide setting, so each test starts with Key() installed
// and puts the built-in key back afterwards. Tests outside this fixture, such as the key setting
// test at the end, depend on that reset.
class ArchiveSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(UseKey(Key())); }
    void TearDown() override { EXPECT_TRUE(SFileSetDefaultSignatureKey(nullptr, 0, nullptr, 0)); }

    // The key parts are little-endian byte arrays. The exponent is passed as 4 bytes, so the test
    // pair's publicExponent has to hold at least that many.
    static bool UseKey(const TestKeyPair& key)
    {
        return SFileSetDefaultSignatureKey(key.modulus.data(), static_cast<Halvorne::u32>(key.length),
                                           key.publicExponent.data(), 4);
    }

    // Opens bytes; the Ex result with the given key (null: the default) and text.
    Halvorne::i32 ExResult(const Bytes& bytes, const TestKeyPair* key = nullptr, const char* text = nullptr,
                           bool* ok = nullptr)
    {
        const ArchiveHandle h = OpenBytes(m_dir, "signed.vnq", bytes, 0);
        EXPECT_NE(h, 0u);
        // The preset keeps a call that writes no result from leaving an uninitialised word to
        // compare and return.
        Halvorne::i32 result = -1;
        const bool passed = SFileAuthenticateArchiveEx(
            h, &result, key != nullptr ? key->modulus.data() : nullptr,
            key != nullptr ? static_cast<Halvorne::u32>(key->length) : 0,
            key != nullptr ? key->publicExponent.data() : nullptr, key != nullptr ? 4 : 0, text);
        // The return value and the result word have to agree: true goes with SIGNATURE_STRONG and
        // with no other result.
        EXPECT_EQ(passed, result == SIGNATURE_STRONG);
        if (ok != nullptr)
        {
            *ok = passed;
        }
        // Closing here means that repeated calls within one test do not leave two handles open on
        // the same file name.
        EXPECT_TRUE(SFileCloseArchive(h));
        return result;
    }

    // Takes the two-argument call, which always uses the default key. Its failures are reported
    // differently from the Ex form: where ExResult gives SIGNATURE_BAD for a damaged archive, the
    // tests expect SIGNATURE_NO_VERDICT here.
    Halvorne::i32 DefaultResult(const Bytes& bytes)
    {
        const ArchiveHandle h = OpenBytes(m_dir, "signed.vnq", bytes, 0);
        EXPECT_NE(h, 0u);
        Halvorne::i32 result = -1;
        const bool passed = SFileAuthenticateArchive(h, &result);
        EXPECT_EQ(passed, result == SIGNATURE_STRONG);
        EXPECT_TRUE(SFileCloseArchive(h));
        return result;
    }

    TestSupport::TempDir m_dir;
};

// Three routes to the same key must agree: the two-argument call, the Ex form with a null key,
// which falls back to the default, and the Ex form given Key() explicitly.
TEST_F(ArchiveSignatureTest, SignedArchiveAuthenticates)
{
    const SignedArchive a = MakeSigned(Key());
    EXPECT_EQ(DefaultResult(a.bytes), SIGNATURE_STRONG);
    EXPECT_EQ(ExResult(a.bytes), SIGNATURE_STRONG);
    EXPECT_EQ(ExResult(a.bytes, &Key()), SIGNATURE_STRONG);
    Halvorne::i32 result = -1;
    const ArchiveHandle h = OpenBytes(m_dir, "signed.vnq", a.bytes, 0);
    EXPECT_TRUE(SFileAuthenticateArchive(h, nullptr)); // the result word is optional
    EXPECT_TRUE(SFileAuthenticateArchiveEx(h, &result, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST_F(ArchiveSignatureTest, ArchiveOpenedFromAFileOnDiskAuthenticates)
{
    // The way an update package is checked: the disk file is opened through the file
    // stack, the archive over that file handle, then the default-key check.
    const SignedArchive a = MakeSigned(Key());
    for (const bool tampered : {false, true})
    {
        Bytes bytes = a.bytes;
        // File data starts at header + 44, so this is the seventh byte of readme.txt. The intact
        // round xors with 0 and otherwise runs exactly the same steps, so only the changed bit can
        // explain a different verdict.
        bytes[a.header + 50] ^= tampered ? 0x80 : 0;
        TestSupport::WriteFile(m_dir / "package.vnq", AsString(bytes));
        HSFILERecord* file = nullptr;
        ASSERT_EQ(SFileOpenFile(0, (m_dir / "package.vnq").c_str(), 9, &file), 2);
        ArchiveHandle h = 0;
        ASSERT_TRUE(SFileOpenArchiveFromFile(file, SFileGetFileName(file), 0, 0, &h));
        Halvorne::i32 result = -1;
        EXPECT_EQ(SFileAuthenticateArchive(h, &result), !tampered);
        EXPECT_EQ(result, tampered ? SIGNATURE_NO_VERDICT : SIGNATURE_STRONG);
        // The archive was opened over the file handle, so it is closed first. Closing it leaves
        // the file handle open, which is why the second close is needed and still succeeds.
        EXPECT_TRUE(SFileCloseArchive(h));
        EXPECT_TRUE(SFileCloseFile(file));
    }
}

TEST_F(ArchiveSignatureTest, AnyChangedByteFails)
{
    const SignedArchive a = MakeSigned(Key());
    // Skips the 4-byte tag at a.end; the signature proper follows, lowest byte first.
    const std::size_t signature = a.end + 4;
    // Covers both ends of each part: file data, tables, signature and tag. The second file starts
    // at offset 44 + 3000, so 44 + 3005 lies inside its ten bytes.
    const std::size_t offsets[] = {a.header + 44,                // file data, first file
                                   a.header + 44 + 2999,         // last byte of the first file
                                   a.header + 44 + 3005,         // second file
                                   a.end - 1,                    // last byte of the block table
                                   signature,                    // the signature's lowest byte
                                   signature + Key().length - 1, // its highest
                                   a.end};                       // "NGIS"
    for (const std::size_t at : offsets)
    {
        Bytes changed = a.bytes;
        changed[at] ^= 0x01;
        // Noted before the call, so that the text lookup below concerns errors pushed by this
        // round and not by an earlier one.
        const int marker = Halvorne::Debug::ChainDepth();
        EXPECT_EQ(ExResult(changed), SIGNATURE_BAD) << at;
        EXPECT_TRUE(PushedText(marker, "SFileAuthenticateArchiveEx - SFILE_ERROR_NOT_AUTHENTICATED")) << at;
        EXPECT_EQ(SFileGetLastError(), 1244u);
        // Runs last in the round, because it makes a failing call of its own and would disturb the
        // error state that the two checks above look at.
        EXPECT_EQ(DefaultResult(changed), SIGNATURE_NO_VERDICT) << at;
    }
    // Bytes before the header are not signed.
    Bytes before = a.bytes;
    // Offset 100 lies in the filler of the 512-byte prefix, behind the user-data header, so the
    // archive is still found and its digest is unchanged.
    before[100] ^= 0xFF;
    EXPECT_EQ(ExResult(before), SIGNATURE_STRONG);
}

TEST_F(ArchiveSignatureTest, MissingShortOrMisnamedBlockFails)
{
    const SignedArchive a = MakeSigned(Key());
    const Bytes unsignedBytes(a.bytes.begin(), a.bytes.begin() + static_cast<long>(a.end));
    // Lacks just the last signature byte: the tag and 255 of the 256 bytes are present, so the
    // length has to be checked as well as the tag.
    const Bytes shortBlock(a.bytes.begin(), a.bytes.end() - 1);
    Bytes sign = a.bytes;
    // The tag is stored as "NGIS". Writing it in reading order leaves the signature itself intact,
    // so the tag alone makes this case fail.
    std::memcpy(sign.data() + a.end, "SIGN", 4);
    for (const Bytes* bytes : std::vector<const Bytes*>{&unsignedBytes, &shortBlock, &sign})
    {
        const int marker = Halvorne::Debug::ChainDepth();
        EXPECT_EQ(ExResult(*bytes), SIGNATURE_BAD);
        // Exactly one archive error is expected, so a failing check must not push the same failure
        // at several levels.
        EXPECT_EQ(ArchiveCodesSince(marker), std::vector<int>{1244});
        // A fresh marker separates the errors of the default-key call from those of the Ex call
        // above. The text it looks for names SFileAuthenticateArchiveCrypto, which shows the route
        // the two-argument call takes.
        const int second = Halvorne::Debug::ChainDepth();
        EXPECT_EQ(DefaultResult(*bytes), SIGNATURE_NO_VERDICT);
        EXPECT_TRUE(PushedText(second, "SFileAuthenticateArchiveCrypto - SFILE_ERROR_NOT_AUTHENTICATED"));
    }
    // Trailing bytes after a whole block do not matter.
    Bytes longer = a.bytes;
    longer.insert(longer.end(), 100, 0x42);
    EXPECT_EQ(ExResult(longer), SIGNATURE_STRONG);
}

TEST_F(ArchiveSignatureTest, WrongKeyFails)
{
    // The archive is signed correctly, but with a key that is not the default one. The same bytes
    // pass as soon as OtherKey() is given, so the failure comes from the key alone.
    const SignedArchive a = MakeSigned(OtherKey());
    EXPECT_EQ(ExResult(a.bytes), SIGNATURE_BAD);
    EXPECT_EQ(ExResult(a.bytes, &OtherKey()), SIGNATURE_STRONG);
    // Back on the built-in key, archives signed with the test key fail.
    ASSERT_TRUE(SFileSetDefaultSignatureKey(nullptr, 0, nullptr, 0));
    // The same signer and key pass in the other tests, where SetUp's default is still in force;
    // here the reset default makes them fail.
    EXPECT_EQ(ExResult(MakeSigned(Key()).bytes), SIGNATURE_BAD);
}

// The verifier can't learn the text from the archive, so the caller has to supply the one used for
// signing. Both directions are checked: a text left out and a text added where none was signed.
TEST_F(ArchiveSignatureTest, TextIsPartOfTheDigest)
{
    const SignedArchive withText = MakeSigned(Key(), "realm");
    EXPECT_EQ(ExResult(withText.bytes, &Key(), "realm"), SIGNATURE_STRONG);
    EXPECT_EQ(ExResult(withText.bytes, &Key(), nullptr), SIGNATURE_BAD);
    EXPECT_EQ(ExResult(MakeSigned(Key()).bytes, &Key(), "realm"), SIGNATURE_BAD);
}

TEST_F(ArchiveSignatureTest, NoVerdictWithoutAnArchive)
{
    Halvorne::i32 result = -1;
    EXPECT_FALSE(SFileAuthenticateArchiveEx(0, &result, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(result, SIGNATURE_NO_VERDICT);
    result = -1;
    EXPECT_FALSE(SFileAuthenticateArchiveCrypto(nullptr, nullptr, &result));
    EXPECT_EQ(result, SIGNATURE_NO_VERDICT);

    // An archive being modified (it has a close callback) gives no verdict either.
    const ArchiveHandle h = OpenBytes(m_dir, "busy.vnq", MakeSigned(Key()).bytes, 0);
    {
        // The lock lives only inside this block, so it is released before the authentication call
        // below uses the handle.
        System_Vorna::ArchiveLock lock(h);
        lock->closeCallback = [](System_Vorna::Archive*) { return true; };
    }
    result = -1;
    EXPECT_FALSE(SFileAuthenticateArchiveEx(h, &result, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(result, SIGNATURE_NO_VERDICT);
    EXPECT_TRUE(SFileCloseArchive(h));
}

TEST_F(ArchiveSignatureTest, BufferSignaturesMatchTheIndependentSigner)
{
    const std::string data = "a buffer of signed bytes";
    const auto* bytes = reinterpret_cast<const Halvorne::u8*>(data.data());
    const std::vector<std::uint8_t> reference = SignatureBlockFor(bytes, data.size(), Key());
    Halvorne::u8 sha1[20];
    // MakeSignatureBlock takes a finished SHA-1 digest, while the reference signer and
    // VerifyBufferSignature take the data itself and hash it on their own.
    Halvorne::Hash::SHA1(sha1, bytes, static_cast<Halvorne::u32>(data.size()));
    std::vector<Halvorne::u8> made;
    ASSERT_TRUE(MakeSignatureBlock(sha1, Key().modulus.data(), Key().privateExponent.data(),
                                   static_cast<Halvorne::u32>(Key().length), &made));
    // Comparing whole blocks works because the padding holds nothing random: the same digest and
    // key give the same bytes from both signers.
    EXPECT_EQ(made, reference);
    const auto L = static_cast<Halvorne::u32>(Key().length);
    EXPECT_TRUE(VerifyBufferSignature(bytes, static_cast<Halvorne::u32>(data.size()), made.data(),
                                      Key().modulus.data(), L, Key().publicExponent.data(), 4));
    EXPECT_FALSE(VerifyBufferSignature(bytes, static_cast<Halvorne::u32>(data.size() - 1), made.data(),
                                       Key().modulus.data(), L, Key().publicExponent.data(), 4));
    EXPECT_FALSE(VerifyBufferSignature(bytes, static_cast<Halvorne::u32>(data.size()), made.data(),
                                       OtherKey().modulus.data(), L, OtherKey().publicExponent.data(), 4));
    // s + n decrypts to the same block, but is not a signature in canonical form.
    std::vector<Halvorne::u8> shifted = made;
    // Adds the modulus to the signature as little-endian numbers, starting after the 4-byte tag.
    // For example 0xF0 + 0x20 = 0x110 stores 0x10 and carries 1 into the next byte.
    unsigned carry = 0;
    for (std::size_t i = 0; i < L; ++i)
    {
        const unsigned sum = shifted[4 + i] + Key().modulus[i] + carry;
        shifted[4 + i] = static_cast<Halvorne::u8>(sum);
        carry = sum >> 8;
    }
    // A carry left over means s + n needs one byte more than the block has, so the stored bytes
    // would be a different number. The check applies only when the sum fits.
    if (carry == 0)
    {
        EXPECT_FALSE(VerifyBufferSignature(bytes, static_cast<Halvorne::u32>(data.size()), shifted.data(),
                                           Key().modulus.data(), L, Key().publicExponent.data(), 4));
    }
    // A 20-byte modulus is no longer than the digest itself and leaves no room for padding, so
    // signing is refused.
    EXPECT_FALSE(MakeSignatureBlock(sha1, Key().modulus.data(), Key().privateExponent.data(), 20, &made));
}

TEST_F(ArchiveSignatureTest, KeyMadeWithTheLibrarysOwnPrimesSignsAndVerifies)
{
    using namespace System_Vorna;
    BigNumber pool;
    // Kept outside the loop so that both draws share it; the second start value must not repeat
    // the first, or the two primes could come out equal.
    BigNumber state;
    BigNumber e;
    BigSetU32(&e, 65537);
    BigNumber bound;
    // The bound is exclusive, so a start value has at most 256 bits.
    BigSetPowerOfTwo(&bound, 256);
    BigNumber primes[2];
    for (BigNumber& p : primes)
    {
        BigNumber start;
        ASSERT_TRUE(BigRandomBelow(&start, &bound, &state, &pool));
        // The exponent is passed along because d exists only if e shares no factor with p - 1 or q
        // - 1.
        ASSERT_TRUE(BigGeneratePrime(&p, 256, &start, &e, &pool));
    }
    // With equal primes (p - 1)(q - 1) would not be the totient of n, and the derived d would not
    // undo e.
    ASSERT_NE(BigCompare(&primes[0], &primes[1]), 0);
    BigNumber n;
    BigNumber phi;
    BigNumber p1;
    BigNumber q1;
    BigNumber d;
    BigMultiply(&n, &primes[0], &primes[1], &pool);
    BigDecrement(&p1, &primes[0]);
    BigDecrement(&q1, &primes[1]);
    BigMultiply(&phi, &p1, &q1, &pool);
    BigModularInverse(&d, &e, &phi, &pool);
    // Two 256-bit primes can have a product of only 511 bits, for instance when both are just
    // above 2^255. The 64-byte arrays below are meant for a full 512-bit modulus.
    ASSERT_EQ(BigBitLength(&n), 512u);
    Halvorne::u8 modulus[64] = {};
    Halvorne::u8 privateExponent[64] = {};
    Halvorne::u8 publicExponent[4] = {};
    (void)BigToBytes(&n, modulus, 64);
    (void)BigToBytes(&d, privateExponent, 64);
    (void)BigToBytes(&e, publicExponent, 4);
    const Halvorne::u8 data[] = {1, 2, 3};
    Halvorne::u8 sha1[20];
    Halvorne::Hash::SHA1(sha1, data, sizeof data);
    std::vector<Halvorne::u8> block;
    ASSERT_TRUE(MakeSignatureBlock(sha1, modulus, privateExponent, 64, &block));
    EXPECT_TRUE(VerifyBufferSignature(data, sizeof data, block.data(), modulus, 64, publicExponent, 4));
}

TEST_F(ArchiveSignatureTest, KeyContextIsKeptUntilTeardown)
{
    const ArchiveHandle h = OpenBytes(m_dir, "context.vnq", MakeSigned(Key()).bytes, 0);
    const Halvorne::u8 secret[300] = {7};
    EXPECT_TRUE(SFileSetArchiveKeyContext(h, secret, 4, secret, 300, nullptr, 0, "text"));
    // The second call replaces the whole context instead of merging into it: the 4-byte first part
    // and the text from the call above must be gone afterwards.
    EXPECT_TRUE(SFileSetArchiveKeyContext(h, nullptr, 0, secret, 10, secret, 10, nullptr));
    {
        // Held only while the context is inspected, and released before the handle is closed
        // below.
        System_Vorna::ArchiveLock lock(h);
        const auto* context = static_cast<const System_Vorna::ArchiveKeyContext*>(lock->signatureKey);
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(context->first.empty());
        EXPECT_EQ(context->second.size(), 10u);
        EXPECT_EQ(context->third.size(), 10u);
        EXPECT_TRUE(context->text.empty());
    }
    EXPECT_FALSE(SFileSetArchiveKeyContext(0, secret, 4, nullptr, 0, nullptr, 0, nullptr));
    // The context makes the teardown report false.
    EXPECT_FALSE(SFileCloseArchive(h));
}

// Uses plain TEST, so no test key is installed and the setting should be the built-in key
// throughout.
TEST(SignatureKeySettingTest, RefusesHalfOrOversizedKeys)
{
    const Halvorne::u8 bytes[8] = {1, 0, 1};
    EXPECT_FALSE(SFileSetDefaultSignatureKey(bytes, 8, nullptr, 0));
    EXPECT_FALSE(SFileSetDefaultSignatureKey(nullptr, 0, bytes, 3));
    EXPECT_FALSE(SFileSetDefaultSignatureKey(bytes, 4, bytes, 8));
    // One byte above the limit, so the size alone is the reason for the refusal.
    const std::vector<Halvorne::u8> huge(System_Vorna::kMaxSignatureKeyBytes + 1, 1);
    EXPECT_FALSE(SFileSetDefaultSignatureKey(huge.data(), static_cast<Halvorne::u32>(huge.size()), bytes, 3));
    std::vector<Halvorne::u8> modulus;
    std::vector<Halvorne::u8> exponent;
    // Read back after the four refused calls: a refusal must leave the previous key whole, not
    // half replaced.
    System_Vorna::GetDefaultSignatureKey(&modulus, &exponent);
    EXPECT_EQ(modulus.size(), 256u); // still the built-in key
    // 65537 as four little-endian bytes.
    EXPECT_EQ(exponent, (std::vector<Halvorne::u8>{1, 0, 1, 0}));
    EXPECT_GE(modulus.back(), 0x80); // a full-length modulus: the signed block stays below it
}
} // namespace
