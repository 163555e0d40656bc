/*
 * Evaluates one proxy auto-configuration script read from a descriptor and writes one message to
 * another. The script is read to its end before the engine starts, and the message opens with a
 * byte that tells an answer from an error. Engine messages gather in a process-wide buffer that is
 * cleared at the start and added to the error text.
 */
#include "analytics/transport/ProxyScriptEngine.h"

#include <pacparser.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace qva::analytics
{
namespace
{
// What the engine printed about a failure, for the one line of the answer.
char g_engineError[1024];

int KeepEngineError(const char* format, va_list arguments)
{
    char line[512];
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    if (std::strncmp(line, "DEBUG:", 6) == 0 || std::strncmp(line, "WARNING:", 8) == 0)
    {
        return written;
    }
    // The terminator always fits: at most 1,023 characters are kept, and later text is cut off.
    const std::size_t used = std::strlen(g_engineError);
    std::snprintf(g_engineError + used, sizeof g_engineError - used, "%s", line);
    return written;
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            return;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Returns the exit status 1, so the caller can report and leave in one statement.
int Fail(int fd, const char* what)
{
    const char mark = kProxyScriptError;
    WriteAll(fd, &mark, 1);
    WriteAll(fd, what, std::strlen(what));
    if (g_engineError[0] != '\0')
    {
        WriteAll(fd, ": ", 2);
        // The engine's lines end in line feeds; the message is one line.
        for (char* c = g_engineError; *c; ++c)
        {
            *c = *c == '\n' || *c == '\r' ? ' ' : *c;
        }
        WriteAll(fd, g_engineError, std::strlen(g_engineError));
    }
    return 1;
}

// The whole script, or false when it cannot be read, is too large or holds a zero byte.
bool ReadScript(int input, std::string* script)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            break;
        }
        // Comparing with the room left keeps the sum from overflowing. A script of exactly
        // kMaxProxyScript bytes passes; one byte more fails.
        if (static_cast<std::size_t>(got) > kMaxProxyScript - script->size())
        {
            return false;
        }
        script->append(buffer, static_cast<std::size_t>(got));
    }
    // The script is later passed on as a C string, which would end at a zero byte.
    return script->find('\0') == std::string::npos;
}
} // namespace

int RunProxyScriptEngine(int input, int output, const char* url, const char* host)
{
    g_engineError[0] = '\0';
    std::string script;
    // A null url or host fails before any input is read, with the same message as an unreadable
    // script.
    if (url == nullptr || host == nullptr || !ReadScript(input, &script))
    {
        return Fail(output, "the auto-configuration script could not be read");
    }
    pacparser_set_error_printer(KeepEngineError);
    if (!pacparser_init())
    {
        return Fail(output, "the script engine could not be started");
    }
    if (!pacparser_parse_pac_string(script.c_str()))
    {
        return Fail(output, "the auto-configuration script does not parse");
    }
    const char* answer = pacparser_find_proxy(url, host);
    if (!answer)
    {
        return Fail(output, "the auto-configuration script gave no answer");
    }
    const char mark = kProxyScriptAnswer;
    WriteAll(output, &mark, 1);
    WriteAll(output, answer, std::strlen(answer));
    // The engine is torn down only after the answer has been written, so the text need not outlive
    // it. The failure paths leave without this call.
    pacparser_cleanup();
    return 0;
}
} // namespace qva::analytics
