// Error catalogue blobs and stand-in tables: a damaged blob must answer nothing rather than
// read outside it, and every text it does answer lies inside the blob with its
// terminator; the same bytes read as a stand-in table never read past their end.
#include "bootstrap/catalogues/ErrorCatalog.h"
#include "bootstrap/catalogues/MessagePlaceholders.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<unsigned char> blob(data, data + size);
    Bootstrapper::ErrorCatalog catalog(blob.data(), blob.size(), blob.data(), blob.size());
    for (const char* key : {"file", "filename", "game_name", ""})
    {
        if (const char* words = catalog.GetStandIn(key))
        {
            (void)std::strlen(words);
        }
    }
    const char* const locales[] = {"enUS", "deDE", "ptPT", "zhTW", nullptr};
    for (std::size_t at = 12; at + 4 <= size && at < 12 + 4 * 64; at += 4)
    {
        const std::uint32_t id = data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                 static_cast<std::uint32_t>(data[at + 3]) << 24;
        for (const char* locale : locales)
        {
            const char* text = catalog.GetMessage(id, locale);
            if (text)
            {
                const auto* start = reinterpret_cast<const unsigned char*>(text);
                if (start < blob.data() || start >= blob.data() + blob.size() ||
                    !std::memchr(start, 0, static_cast<std::size_t>(blob.data() + blob.size() - start)))
                {
                    std::abort();
                }
                std::string message = text;
                Bootstrapper::FillMessagePlaceholders(message, {{"file", "{file}"}, {"size", "1"}});
            }
        }
    }
    return 0;
}
