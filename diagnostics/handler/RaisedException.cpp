// Named exceptions.
#include "diagnostics/handler/RaisedException.h"

#include "diagnostics/inspection/TextBuffer.h"

namespace Halvorne::Crash
{
// Copies the name and the reason into the exception's own buffers, null as empty text, so it does
// not depend on the caller's strings.
RaisedException::RaisedException(const char* name, const char* reason)
{
    BoundedFormat(m_name, sizeof m_name, "%s", name ? name : "");
    BoundedFormat(m_reason, sizeof m_reason, "%s", reason ? reason : "");
}

void RaiseException(const char* name, const char* text)
{
    throw RaisedException(name, text);
}
} // namespace Halvorne::Crash
