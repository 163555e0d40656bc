#pragma once
// The resources and information dictionary of a bundle folder "<Name>.app":
// "Contents/Resources/<name>.<type>" (or "<name>" without a type) and
// "Contents/Info.plist". Resource names are single file names: one holding a separator,
// a NUL, or naming "." or "..", is refused, so no name leads outside the folder.

#include "platform/PropertyList.h"

#include <cstddef>
#include <string>

namespace Halvorne::Platform
{
constexpr std::size_t kMaxResourceBytes = 64u << 20;

// The resource's path; false for a refused name (the file need not exist).
[[nodiscard]] bool GetBundleResourcePath(const std::string& bundle, const std::string& name,
                                         const std::string& type, std::string* out);
// Whether the resource exists as a regular file.
[[nodiscard]] bool HasBundleResource(const std::string& bundle, const std::string& name, const std::string& type);
// The resource's bytes; false when it is missing, unreadable, not a regular file or
// larger than kMaxResourceBytes.
[[nodiscard]] bool ReadBundleResource(const std::string& bundle, const std::string& name, const std::string& type,
                                      std::string* out);
// Why the resource's bytes cannot be had: empty when nothing is at its path (the bundle
// does not hold it, or the name is refused); otherwise what stands in the way, as "it
// cannot be read (Permission denied)", "it is no regular file" or "it is larger than
// 64 MiB".
[[nodiscard]] std::string BundleResourceFault(const std::string& bundle, const std::string& name,
                                              const std::string& type);
// The bundle's Info.plist dictionary.
[[nodiscard]] bool ReadBundleInfo(const std::string& bundle, PlistValue* out);
} // namespace Halvorne::Platform
