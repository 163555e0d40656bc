/*
 * Decodes the two key strings of the settings and hands both byte arrays to the archive library in
 * one call, so a key with only one usable half is never passed on.
 */
#include "bootstrap/settings/SignatureKeySetting.h"

#include "bootstrap/settings/SettingsData.h"

#include "archive/signature/SignatureKey.h"
#include "core/hash/HashHex.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <cctype>

namespace Bootstrapper
{
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (text.size() % 2 != 0)
    {
        return false;
    }
    // The digits are all checked before the first byte is stored, so a failure leaves out empty
    // and not half filled.
    for (char c : text)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        // The first digit of a pair is the high half: "2f" gives 2 << 4 | 15 = 47.
        out.push_back(static_cast<std::uint8_t>(Halvorne::Hash::HexDigitValue(text[i]) << 4 |
                                                Halvorne::Hash::HexDigitValue(text[i + 1])));
    }
    return true;
}

bool ApplyArchiveSignatureKeySetting()
{
    const SettingsData& data = GetSettingsData();
    // Absent means both empty; one empty value decodes to no bytes and is reported as an error
    // below.
    if (data.ArchiveSignatureModulus.empty() && data.ArchiveSignatureExponent.empty())
    {
        return true;
    }
    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
    if (!ParseHexBytes(data.ArchiveSignatureModulus, modulus) || !ParseHexBytes(data.ArchiveSignatureExponent, exponent) ||
        modulus.empty() || exponent.empty() ||
        !SFileSetDefaultSignatureKey(modulus.data(), static_cast<Halvorne::u32>(modulus.size()), exponent.data(),
                                     static_cast<Halvorne::u32>(exponent.size())))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Invalid archive signature key in the settings";
        return false;
    }
    return true;
}
} // namespace Bootstrapper
