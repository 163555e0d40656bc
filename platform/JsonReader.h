#pragma once
// Reads JSON text (RFC 8259, strict) into the document model.
//
// Every failure throws json::ParseException with the byte offset where the text went
// wrong: malformed or truncated text, an empty text, anything but white space after
// the document, invalid UTF-8 (raw bytes or a lone surrogate escape), a number beyond
// the range of a double (one too small to be told from zero reads as 0), nesting
// deeper than kMaxDepth arrays and objects, a text of 4 GiB or more.

#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace json
{
// Arrays and objects nested inside each other; the document's root counts as 1.
constexpr std::size_t kMaxDepth = 512;
constexpr std::uint64_t kMaxTextBytes = 0xFFFFFFFFu;

class ParseException : public Exception
{
public:
    ParseException(const std::string& reason, std::size_t offset);

    [[nodiscard]] std::size_t Offset() const noexcept { return m_offset; }
    // The reason alone, without the offset.
    [[nodiscard]] const std::string& Reason() const noexcept { return m_reason; }

private:
    std::string m_reason;
    std::size_t m_offset;
};

[[nodiscard]] UnknownElement Read(std::string_view text);
// Reads the stream to its end; a stream that fails while reading throws too.
[[nodiscard]] UnknownElement Read(std::istream& stream);
// As Read, and the document must be an object.
[[nodiscard]] Object ReadObject(std::string_view text);
[[nodiscard]] Object ReadObject(std::istream& stream);
} // namespace json
