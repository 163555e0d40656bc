#pragma once
// Writes the document model as compact JSON text (no white space between tokens).
//
// Strings: '"' and '\' are escaped, control characters below 0x20 are written as
// \u00XX, every other byte (UTF-8 included) goes out as it is. Numbers are written in
// the shortest form that reads back to the same double; integral values up to 2^53
// in magnitude without exponent or fraction ("-0" keeps the sign of negative zero).
// NaN and the infinities have no JSON form and are written as null.

#include "platform/Json.h"

#include <iosfwd>
#include <string>

namespace json
{
[[nodiscard]] std::string Write(const UnknownElement& element);
[[nodiscard]] std::string Write(const Object& object);
[[nodiscard]] std::string Write(const Array& array);

// Append to out.
void Write(const UnknownElement& element, std::string& out);
void Write(const Object& object, std::string& out);
void Write(const Array& array, std::string& out);

// The stream's state tells whether writing succeeded.
void Write(const UnknownElement& element, std::ostream& stream);
void Write(const Object& object, std::ostream& stream);
void Write(const Array& array, std::ostream& stream);
} // namespace json
