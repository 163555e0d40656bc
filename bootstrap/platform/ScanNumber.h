#pragma once
// The formatted-input rules of "%d" and "%d.%d.%d.%d" without sscanf, whose behaviour on
// a number beyond int32 is undefined: here such a number ends the scan as a failure.

namespace Bootstrapper
{
// One "%d" at text: blanks, an optional sign, at least one digit. Gives the position
// after the digits, or null when there is no number or it does not fit an int32.
[[nodiscard]] const char* ScanInt(const char* text, int* out);

// Up to count numbers separated by single '.' characters (each number may have blanks
// and a sign before it, as "%d" allows); gives how many were read before the first
// mismatch. A number out of range stops the scan and counts as not read.
[[nodiscard]] int ScanDottedNumbers(const char* text, int* out, int count);
} // namespace Bootstrapper
