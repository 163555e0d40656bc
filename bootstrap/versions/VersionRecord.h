#pragma once
// One (product, component, version) line of a patch-service version query or reply.
// Records are keyed by their codes alone: label and version take no part in the order.

#include "bootstrap/versions/FourCC.h"

#include <string>

namespace Bootstrapper
{
struct VersionRecord
{
    VersionRecord(const FourCC& program, const FourCC& component, std::string label, std::string version)
        : program(program), component(component), label(std::move(label)), version(std::move(version))
    {
    }

    FourCC program;
    FourCC component;
    std::string label;
    std::string version;

    friend bool operator<(const VersionRecord& a, const VersionRecord& b)
    {
        if (a.program == b.program)
        {
            return a.component < b.component;
        }
        return a.program < b.program;
    }
};
} // namespace Bootstrapper
