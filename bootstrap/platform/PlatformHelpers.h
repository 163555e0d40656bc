#pragma once
// The bootstrap application's small operations that talk to the system: bundle
// versions and resources, administrator rights, special folders, preferences, the
// user's identifier and UUID-based hashes, and the constant answers the state machine
// asks for. Free functions without state; none throws; any thread may call them.

#include "core/base/Types.h"

#include <string>

namespace Bootstrapper::Platform
{
// The preferences domain of the maker's products.
constexpr const char* kPreferencesDomain = "net.wyndmoor";
// The error reporter's file that holds the user's identifier, in the preferences folder.
constexpr const char* kUserIdFile = "com.halvorne.halvorneerror.plist";

// version[0..3] := 0; then from the bundle's Info.plist: "HalvorneFileVersion" read as
// four numbers, else "CFBundleVersion" read as at least one (the rest stay 0).
[[nodiscard]] bool GetBundleFileVersion(const char* path, unsigned version[4]);

[[nodiscard]] const char* GetPlatformName();  // "Mac": the component the patch service knows the Agent by
[[nodiscard]] const char* GetAppExtension();  // "app"
[[nodiscard]] const char* GetPlatformTag();
[[nodiscard]] const char* GetOsName();
[[nodiscard]] const char* GetCpuName();

// The resource folder of the bundle at bundlePath, joined with name; empty for a name
// that would leave the folder.
[[nodiscard]] std::string GetBundleResourcePath(const std::string& bundlePath, const std::string& name);
[[nodiscard]] std::string GetMainBundleResourcePath(const std::string& name);

[[nodiscard]] bool IsAdmin(); // effective user 0
[[nodiscard]] bool NeedsElevation();
[[nodiscard]] bool CanElevate();
[[nodiscard]] bool HasSecondaryLogon();
[[nodiscard]] bool ImageOptionsOk();

// 1 the applications folder, 2 desktop, 3 documents, 4 preferences, 5 shared user data,
// 6 fonts; any other kind is documents. Empty when the folder cannot be placed.
void GetSpecialFolder(int kind, std::string& out);

// application and key joined by one backslash (none when application already ends in a
// separator), then every backslash made '/': "Ostrel\abc" + "Locale" is
// "Ostrel/abc/Locale"; an empty application gives the key alone.
[[nodiscard]] std::string MakePreferenceKey(const std::string& application, const std::string& key);
void SetPreference(const std::string& application, const std::string& key, const std::string& value);
// True when the stored value is a string; value is unchanged otherwise.
[[nodiscard]] bool GetPreference(const std::string& application, const std::string& key, std::string& value);

// "UserUUID" of the error reporter's file; when it has none, a new upper-case UUID,
// stored back when the file holds a dictionary.
[[nodiscard]] std::string GetUserUUID();
[[nodiscard]] std::string GetCurrentUserIdText();
// FNV-1a 64 of a new upper-case UUID text.
[[nodiscard]] Halvorne::u64 NewUuidHash();
// NewUuidHash in decimal, bounded by size and always terminated.
void MakeSessionHash(char* buffer, unsigned size);
// The main bundle's resource "embeddeddata" (no type) as text; empty when missing.
[[nodiscard]] std::string GetEmbeddedData();

void GenerateUuid(unsigned char uuid[16]);
// False when size is below 37.
[[nodiscard]] bool GenerateUuidText(char* buffer, unsigned size);
[[nodiscard]] bool UuidToText(char* buffer, unsigned size, const unsigned char uuid[16]);
[[nodiscard]] bool ParseUuid(unsigned char uuid[16], const char* text);
} // namespace Bootstrapper::Platform
