/*
 * Writes an exception and its details as log text, choosing the Agent's or the bootstrapper's code
 * text by the two codes the exception carries.
 */
#include "bootstrap/errors/BootstrapperException.h"

#include "bootstrap/catalogues/ErrorCodeText.h"

namespace Bootstrapper
{
int GetAgentErrorCode(const BootstrapperException& error)
{
    return error.GetCode() == kAgentErrorCode ? error.GetAgentCode() : 0;
}

void WriteErrorDetails(std::ostream& out, const ErrorDetails& details)
{
    out << '{';
    bool first = true;
    for (const auto& [key, value] : details)
    {
        if (!first)
        {
            out << ',';
        }
        first = false;
        out << key << '=' << value;
    }
    out << '}';
}

void WriteException(std::ostream& out, const BootstrapperException& error)
{
    // Code 1000 with an Agent code of 0 takes the other branch, so the Agent text is not looked up
    // for 0.
    if (error.GetCode() == kAgentErrorCode && error.GetAgentCode() != 0)
    {
        out << "AgentException(code=" << GetAgentErrorCodeText(error.GetAgentCode());
    }
    else
    {
        out << "BootstrapperException(code=" << GetErrorCodeText(error.GetCode());
    }
    out << ", details=";
    WriteErrorDetails(out, error.GetDetails());
    out << ')';
}
} // namespace Bootstrapper
