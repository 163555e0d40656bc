// The archive signature key of the settings: hexadecimal digits of little-endian bytes
// become the archive library's default key; malformed or refused values leave the
// library's key as it was, and settings without them keep the library's own.

#include "bootstrap/settings/SignatureKeySetting.h"

#include "bootstrap/settings/SettingsData.h"

#include "archive/signature/SignatureKey.h"

#include <gtest/gtest.h>

namespace Bootstrapper
{
namespace
{
// Reads the key back from the library itself, modulus first, so the tests see what is really in
// force and not what the settings hold.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> CurrentKey()
{
    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
    System_Vorna::GetDefaultSignatureKey(&modulus, &exponent);
    return {modulus, exponent};
}

// The members are pasted straight after the last value, so they must begin with a comma; an empty
// string gives settings without a key. Loading does not install the key: the tests call
// ApplyArchiveSignatureKeySetting for that.
void Load(const std::string& members)
{
    ResetSettingsData();
    LoadSettingsFromText(R"({"BaseSetupName": "S", "ProductUid": "p", "SetupProductCode": "WSET",
        "ClientProductCode": "App")" + members + "}");
}

class SignatureKeySettingTests : public ::testing::Test
{
protected:
    // The default key belongs to the library, not to the settings, so resetting the settings alone
    // would leave a test's key in place for later tests.
    void TearDown() override
    {
        (void)SFileSetDefaultSignatureKey(nullptr, 0, nullptr, 0);
        ResetSettingsData();
    }
};

TEST_F(SignatureKeySettingTests, ParsesEvenRunsOfHexadecimalDigitsOnly)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ParseHexBytes("00ff7Aa0", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A, 0xA0}));
    // "-1" and "0x10" have an even length and would pass a usual number parser, so the characters
    // themselves must be checked.
    for (const char* bad : {"abc", "0g", "00 11", "-1", "0x10"})
    {
        EXPECT_FALSE(ParseHexBytes(bad, bytes)) << bad;
    }
}

TEST_F(SignatureKeySettingTests, AValidKeyBecomesTheLibrarysDefault)
{
    const auto builtIn = CurrentKey();
    Load("");
    EXPECT_TRUE(ApplyArchiveSignatureKeySetting());
    EXPECT_EQ(CurrentKey(), builtIn) << "no key in the settings: the library keeps its own";

    // 126 digits and "c5" make 128, which is 64 bytes: 63 of 0x33, then 0xC5 as the highest byte
    // in little-endian order.
    const std::string modulus = std::string(126, '3') + "c5";
    // The exponent's bytes 1, 0, 1, 0 are 1 + 65536 = 65537, and the last zero byte is kept.
    Load(R"(, "ArchiveSignatureModulus": ")" + modulus + R"(", "ArchiveSignatureExponent": "01000100")");
    EXPECT_TRUE(ApplyArchiveSignatureKeySetting());
    std::vector<std::uint8_t> expected(63, 0x33);
    expected.push_back(0xC5);
    EXPECT_EQ(CurrentKey().first, expected);
    EXPECT_EQ(CurrentKey().second, (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

TEST_F(SignatureKeySettingTests, MalformedValuesLeaveTheKeyAsItWas)
{
    const auto builtIn = CurrentKey();
    // Half a key is an error, while no key at all is accepted. In the last case the exponent has
    // four bytes against a modulus of one.
    const char* const cases[] = {
        R"(, "ArchiveSignatureModulus": "c5c5")",                                          // no exponent
        R"(, "ArchiveSignatureExponent": "010001")",                                       // no modulus
        R"(, "ArchiveSignatureModulus": "c5c", "ArchiveSignatureExponent": "01")",         // odd digits
        R"(, "ArchiveSignatureModulus": "zz", "ArchiveSignatureExponent": "01")",          // not hexadecimal
        R"(, "ArchiveSignatureModulus": "c5", "ArchiveSignatureExponent": "01000100")",    // exponent too long
    };
    for (const char* members : cases)
    {
        Load(members);
        EXPECT_FALSE(ApplyArchiveSignatureKeySetting()) << members;
        EXPECT_EQ(CurrentKey(), builtIn) << members;
    }
}
} // namespace
} // namespace Bootstrapper
