#pragma once
// The GUI string table's text sources and the "Strings.bin" built from them.
//
//   # comment
//   language enUS US 0 English en_US,en
//   language deDE EU 1 Deutsch de_DE,de_AT,de      (code, region, decimal comma, display
//                                                    name, localization names)
//   alias enGB enUS                                  (a request for enGB is served by enUS)
//   fonts zhCN Noto Sans CJK SC|WenQuanYi Micro Hei
//   [enUS]
//   Install_Button Install
//   [deDE]
//   Install_Button #b50cbd40 Installieren
//
// Display names are one word (underscores stand for blanks). The enUS section lists
// every key; another language's section may give any subset, and the rest take the enUS
// text. A text runs to the end of its line as written. Every translated line carries the
// mark of the English text it was made from (tools/translation-marks/EnglishMark.h): a
// source whose English text changed while a translation stayed as it was is refused.
//
// The file (integers little-endian, offsets from the start of the file):
//   0: 0 | 4: 0 | 8: localization names area | 12: display names area | 16: font lists
//   area | 20: key count K | 24: u16 language count L | 26: u16 alias count A |
//   28: L records {u32 value block, code[5], region[3], comma, first name, name count, 0}
//   | A aliases {from[4], to[4]} | K u16 key name offsets | the key names | the areas |
//   per language its value block: K u16 offsets from the block's start, then the texts.
// Key names and each value block must fit 16-bit offsets: the generator refuses a
// source that does not.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace StringsGen
{
struct Language
{
    std::string code;
    std::string region;
    bool decimalComma = false;
    std::string displayName;
    std::vector<std::string> localizationNames;
};

struct StringsSource
{
    std::vector<Language> languages;
    std::vector<std::pair<std::string, std::string>> aliases;
    std::vector<std::pair<std::string, std::vector<std::string>>> fonts;
    std::vector<std::string> keys; // the enUS keys in source order
    std::map<std::string, std::map<std::string, std::string>> texts; // code -> key -> text
};

bool ParseSource(const std::string& text, StringsSource& out, std::string& error);
// False with a reason when the table does not fit its 16-bit offsets.
bool BuildTable(const StringsSource& source, std::vector<std::uint8_t>& out, std::string& error);
} // namespace StringsGen
