#pragma once
// The preferences store: domain D is the property list "D.plist" in the preferences
// folder ($XDG_CONFIG_HOME, default ~/.config), a dictionary of keys. Every write reads
// the file afresh, changes one key and rewrites it through a temporary file and rename,
// so a failed write leaves the previous file whole and nothing is cached between calls.
// Writers within the process are serialised; a file that is missing or not a dictionary
// reads as empty.

#include "platform/PropertyList.h"

#include <string>

namespace Halvorne::Platform
{
// The path of the domain's file; false when the preferences folder cannot be placed.
[[nodiscard]] bool GetPreferencesFile(const std::string& domain, std::string* out);

// The value of key in the domain, or false when it is absent or the file is unreadable.
[[nodiscard]] bool ReadPreference(const std::string& domain, const std::string& key, PlistValue* out);
// Sets key in the domain (creating the preferences folder 0755 and the file 0644).
[[nodiscard]] bool WritePreference(const std::string& domain, const std::string& key, const PlistValue& value);
} // namespace Halvorne::Platform
