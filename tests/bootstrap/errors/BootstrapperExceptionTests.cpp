/*
 * Checks the text form of the exceptions and what survives when a derived exception is copied into
 * its base. In the log form the code is eight uppercase hex digits after a prefix that depends on
 * the kind of error: 14 gives 0000000E and 2602 gives 00000A2A. Details print in key order, so b
 * comes before filename although it was given second.
 */
#include "bootstrap/errors/BootstrapperException.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Bootstrapper;

namespace
{
std::string Text(const BootstrapperException& error)
{
    std::ostringstream out;
    WriteException(out, error);
    return out.str();
}
} // namespace

TEST(BootstrapperException, LogForms)
{
    EXPECT_EQ(Text(BootstrapperException(14, {{"filename", "/x"}})),
              "BootstrapperException(code=HVNWDMBTS0000000E, details={filename=/x})");
    EXPECT_EQ(Text(BootstrapperException(12)), "BootstrapperException(code=HVNWDMBTS0000000C, details={})");
    EXPECT_EQ(Text(AgentException(2602, {{"filename", "a"}, {"b", "c"}})),
              "AgentException(code=HVNWDMAGT00000A2A, details={b=c,filename=a})");
    // An Agent error without a code is logged with the bootstrapper's code 1000.
    EXPECT_EQ(Text(AgentException(0)), "BootstrapperException(code=HVNWDMBTS000003E8, details={})");
}

TEST(BootstrapperException, AgentCodesSurviveCopiesThroughTheBase)
{
    const AgentException agent(2602, {{"filename", "f"}});
    // This copy slices the object, so the Agent code and the dialog flag must be held by the base
    // class to survive.
    const BootstrapperException copy = agent;
    EXPECT_EQ(copy.GetCode(), 1000);
    EXPECT_EQ(copy.GetAgentCode(), 2602);
    EXPECT_EQ(GetAgentErrorCode(copy), 2602);
    EXPECT_EQ(copy.GetDetails().at("filename"), "f");
    EXPECT_EQ(GetAgentErrorCode(AgentException(0)), 0);
    EXPECT_EQ(GetAgentErrorCode(BootstrapperException(12)), 0);

    NativeException native(16);
    native.SetShowAsDialog(true);
    const BootstrapperException nativeCopy = native;
    EXPECT_TRUE(nativeCopy.ShowAsDialog());
    EXPECT_FALSE(BootstrapperException(16).ShowAsDialog());
}
