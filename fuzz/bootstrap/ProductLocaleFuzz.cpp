// ProductLocale.txt's content as a game archive gives it: any bytes give at most four
// characters, plain text is cut at its first NUL, and UTF-16 that holds plain letters
// gives those letters.
#include "bootstrap/settings/InstalledLocale.h"

#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = Bootstrapper::ProductLocaleText(data, size);
    FUZZ_CHECK(text.size() <= 4);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
    {
        // The model: after the mark, up to four little-endian units, all ASCII and not NUL.
        std::string letters;
        bool ascii = true;
        for (std::size_t at = 2; at + 1 < size && letters.size() < 4; at += 2)
        {
            const unsigned unit = data[at] | data[at + 1] << 8;
            if (unit == 0 || unit >= 0x80)
            {
                ascii = false;
                break;
            }
            letters += static_cast<char>(unit);
        }
        if (ascii)
        {
            FUZZ_CHECK(text == letters);
        }
        return 0;
    }
    std::string plain;
    for (std::size_t i = 0; i < size && i < 4 && data[i] != 0; ++i)
    {
        plain += static_cast<char>(data[i]);
    }
    FUZZ_CHECK(text == plain);
    return 0;
}
