#pragma once
// The locale of an installed game, found by the method its product uses: a text file in
// a game data archive ("vr2"), the game's configuration files ("ehx"), a language data
// folder, or the game's saved preference. Every method fails quietly: missing files,
// unreadable ones and values outside the tables count as not found.

#include <string>

namespace Bootstrapper
{
extern const char* const kLocaleTableA[15]; // the "vr2" method's locales
extern const char* const kLocaleTableB[15]; // the "ehx" method's locales

// The first entry equal to text ignoring case; out gets it in the table's case.
[[nodiscard]] bool LookupLocale(const std::string& text, const char* const (&table)[15], std::string& out);

// The locale text at the start of ProductLocale.txt's content: UTF-16 with a byte order
// mark, or plain bytes; at most 4 characters. Empty when nothing usable is there.
[[nodiscard]] std::string ProductLocaleText(const unsigned char* content, std::size_t size);

[[nodiscard]] bool ReadVr2ProductLocale(const std::string& installFolder, std::string& locale);
[[nodiscard]] bool FindVr2AssetsLocale(const std::string& installFolder, std::string& locale);
// The first of the folder's "QCF" files matching pattern (in run-once order when asked)
// whose "SET locale" line names a locale of table B.
[[nodiscard]] bool ScanQcfFiles(const std::string& installFolder, const char* pattern, std::string& locale,
                                bool runOnceOrder);
[[nodiscard]] bool ReadQcfLocale(const std::string& folder, const std::string& name, std::string& locale);
[[nodiscard]] bool FindDataLocaleFolder(const std::string& installFolder, std::string& locale);
// The 4-character preference "Locale" of the application; clears locale otherwise.
[[nodiscard]] bool ReadGamePreferenceLocale(const std::string& application, std::string& locale);
// Whether a sorts before b: by their lower-case names' run-once ranks, ranked first.
[[nodiscard]] bool CompareRunOnceFiles(const std::string& a, const std::string& b);
} // namespace Bootstrapper
