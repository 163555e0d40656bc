#pragma once
// An exception with a name and a reason, the way another runtime's exception object
// carries them: raised by code that wants to end with a report naming its own kind of
// failure. When nobody catches it, the crash handler reports its name as the type and
// its reason as the description (instead of the C++ type and what()), as it does for
// an uncaught exception object of another runtime.

#include <exception>

namespace Halvorne::Crash
{
class RaisedException : public std::exception
{
public:
    // Both texts are cut to their buffers (255 and 511 characters).
    RaisedException(const char* name, const char* reason);

    [[nodiscard]] const char* Name() const noexcept { return m_name; }
    [[nodiscard]] const char* Reason() const noexcept { return m_reason; }
    [[nodiscard]] const char* what() const noexcept override { return m_reason; }

private:
    char m_name[256];
    char m_reason[512];
};

// Throws a RaisedException with the name and the text as its reason.
[[noreturn]] void RaiseException(const char* name, const char* text);
} // namespace Halvorne::Crash
