#pragma once
// The enumerations the whole Agent client shares: the kind of an Agent operation, the
// status reported for it, and how a registration sends its instructions.

namespace Agent
{
enum AgentOpType : int
{
    AGENTOP_IGNORED = 0,
    AGENTOP_INSTALL = 1, // install or update
    AGENTOP_VERSION = 2,
    AGENTOP_EXECUTE = 3, // launch: a game session
    AGENTOP_REPAIR = 4,
    AGENTOP_UNINSTALL = 5,
    AGENTOP_DELETE_INSTALL_RESOURCE = 6,
    AGENTOP_BACKFILL = 7, // background download
    AGENTOP_MOVE = 8,
    AGENTOP_MODIFY = 9,
    AGENTOP_REGISTER = 10,
    AGENTOP_CREATE_SHORTCUT = 11,
};

enum OperationStatus : int
{
    OPSTATUS_IDLE = 0, // finished or cancelled
    OPSTATUS_ACTIVE = 1,
    OPSTATUS_PAUSED = 2,
};

enum InstructionsDataType : int
{
    INSTRUCTIONS_PATCH_URL = 0,
    INSTRUCTIONS_JSON = 1, // the manager always registers with this one
};
} // namespace Agent
