#pragma once
// Every failure of the bootstrap application that the user may see: a numbered error
// with named details that fill the placeholders of its localised text. Errors of the
// local Agent travel as AgentException, code 1000 with the Agent's own code beside it.
//
// Codes (their texts are the "BTS" catalogue's):
//   10 Agent used by another user      11 another Setup runs            12 disk full
//   13 file to patch in use {filename}  14 file where the base belongs {filename}
//   15 folder cannot be made {directory}                                16 start from the game's folder
//   17 an elevated run's folder is a link {directory}                    18 it is another user's {directory}
//   19 an elevated run cannot tell its invoking user
//   35/36 administrator needed          37 secondary logon missing      40/41 patch service
//   50-56 extraction                    70-82 Agent download and install
//   90 program path too long            91 relaunch failed              92 Agent cannot start
//   93/94 client launch                 100 cannot start                1000 Agent error
//   1001 Agent code without a text {error_code}                         2000 anything else {message}

#include "bootstrap/catalogues/ErrorDetails.h"

#include <exception>
#include <ostream>

namespace Bootstrapper
{
constexpr int kAgentErrorCode = 1000;

class BootstrapperException : public std::exception
{
public:
    BootstrapperException(int code, const ErrorDetails& details = {}) : m_code(code), m_details(details) {}
    ~BootstrapperException() override = default;
    BootstrapperException(const BootstrapperException&) = default;
    BootstrapperException& operator=(const BootstrapperException&) = default;

    [[nodiscard]] int GetCode() const { return m_code; }
    [[nodiscard]] int GetAgentCode() const { return m_agentCode; }
    [[nodiscard]] const ErrorDetails& GetDetails() const { return m_details; }
    [[nodiscard]] bool ShowAsDialog() const { return m_showAsDialog; }
    void SetShowAsDialog(bool show) { m_showAsDialog = show; }

protected:
    BootstrapperException(int code, int agentCode, const ErrorDetails& details)
        : m_code(code), m_agentCode(agentCode), m_details(details)
    {
    }

private:
    int m_code;
    int m_agentCode = 0;
    ErrorDetails m_details;
    bool m_showAsDialog = false;
};

// Thrown once, for code 16, shown as a dialog.
class NativeException : public BootstrapperException
{
public:
    using BootstrapperException::BootstrapperException;
};

// An error the Agent reported: code 1000, the Agent's code beside it.
class AgentException : public BootstrapperException
{
public:
    AgentException(int agentCode, const ErrorDetails& details = {})
        : BootstrapperException(kAgentErrorCode, agentCode, details)
    {
    }
};

// The Agent code when the code is 1000, else 0: non-zero selects the Agent catalogue.
[[nodiscard]] int GetAgentErrorCode(const BootstrapperException& error);

// The log form: "AgentException(code=<AGT code text>, details={k=v,...})" for an Agent
// error with a code, else "BootstrapperException(code=<BTS code text>, details={...})".
void WriteException(std::ostream& out, const BootstrapperException& error);
// "{" key=value entries in key order joined by "," "}".
void WriteErrorDetails(std::ostream& out, const ErrorDetails& details);
} // namespace Bootstrapper
