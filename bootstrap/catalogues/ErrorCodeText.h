#pragma once
// The 17-character code texts the user sees and analytics reports: "HVN", the product
// code "WDM", the catalogue prefix and the code as 8 upper-case hexadecimal digits
// ("HVN%3s%3s%08X"): bootstrapper code 12 is HVNWDMBTS0000000C, Agent code 2201 is
// HVNWDMAGT00000899. They do not depend on loaded catalogues.

#include <ostream>
#include <string>

namespace Bootstrapper
{
// False when size is below 18 (the text and its terminator).
[[nodiscard]] bool FormatErrorCode(const char* product, const char* prefix, int code, char* buffer, unsigned size);
// The code text under product "WDM"; empty when formatting failed.
[[nodiscard]] std::string MakeErrorCodeText(const std::string& prefix, int code);
[[nodiscard]] std::string GetErrorCodeText(int code);      // prefix "BTS"
[[nodiscard]] std::string GetAgentErrorCodeText(int code); // prefix "AGT"
void WriteErrorCode(std::ostream& out, int code);
void WriteAgentErrorCode(std::ostream& out, int code);
} // namespace Bootstrapper
