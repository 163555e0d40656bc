// The plain and the standalone-repair error handlers, and the handler choice.
#include "archive/errors/VnqErrorHandler.h"

#include "archive/errors/RepairSteps.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/Archive.h"

#include <new>

namespace Halvorne::Vorna
{
namespace
{
// Common answer of the plain handler's reporting operations: it pushes one error record and
// returns false, so each of them can return this result directly and the reader fails.
bool DisabledReport(const char* operation, const IOStream* stream)
{
    char display[System_Vorna::kErrorTextBytes];
    StreamDisplayName(stream, display, sizeof(display));
    System_Vorna::PushArchiveError(System_Vorna::ARCHIVE_ERROR_FILE_IO, "'%s' error handler disabled for '%s'.",
                                   operation, display);
    return false;
}
} // namespace

VnqErrorHandler::~VnqErrorHandler() = default;

bool VnqErrorHandler::HandleInitSectorTableError(IOStream* stream, void*, u64, u32)
{
    return DisabledReport("HandleInitSectorTableError", stream);
}

bool VnqErrorHandler::HandleReadChecksumError(IOStream* stream, void*, u64, u32)
{
    return DisabledReport("HandleReadChecksumError", stream);
}

// The plain handler pushes no record here, unlike its other handling operations; false alone makes
// the read fail.
bool VnqErrorHandler::HandleSectorTransformError(i32)
{
    return false;
}

bool VnqErrorHandler::HandleReadVNQFileError(IOStream* stream, void*, u64, u32*)
{
    return DisabledReport("HandleReadVNQFileError", stream);
}

bool VnqErrorHandler::HandleWriteFileError(IOStream* stream, const void*, u64)
{
    return DisabledReport("HandleWriteFileError", stream);
}

bool VnqErrorHandler::HandleMD5BlockError(IOStream* stream, void*, u64, u32, u32, u32, u8*)
{
    return DisabledReport("HandleMD5BlockError", stream);
}

bool VnqErrorHandler::HandleNonStreamableFileError(IOStream* stream, void*, u64, u32)
{
    return DisabledReport("HandleNonStreamableFileError", stream);
}

// Leaves the list untouched. False means "not recorded", whereas the standalone handler answers
// true with an empty list when no sector has failed.
bool VnqErrorHandler::GetFailedSectors(std::vector<i32>*)
{
    return false;
}

VnqStandaloneRepairErrorHandler::~VnqStandaloneRepairErrorHandler() = default;

bool VnqStandaloneRepairErrorHandler::HandleSectorTransformError(i32 sector)
{
    // Growing the vector can throw. push_back then leaves the earlier indices intact, and the true
    // below still lets the read go on.
    try
    {
        m_failedSectors.push_back(sector);
    }
    catch (const std::bad_alloc&)
    {
        // The read still goes on; only the record of this sector is lost.
    }
    return true;
}

// Copies the record and keeps it, so a second call returns the same sectors again. A sector that
// failed twice is listed twice.
bool VnqStandaloneRepairErrorHandler::GetFailedSectors(std::vector<i32>* out)
{
    if (out == nullptr)
    {
        return true;
    }
    try
    {
        *out = m_failedSectors;
    }
    catch (const std::bad_alloc&)
    {
        // Emptied so that a false answer does not come with an old or partial list.
        out->clear();
        return false;
    }
    return true;
}

// The flag is tested before the archive, so it wins even for a null archive: 0x801 & 0x800 is
// non-zero and gives standalone repair.
ErrorHandlerKind ChooseErrorHandler(u32 openFlags, const System_Vorna::Archive* archive)
{
    if (openFlags & 0x800)
    {
        return ERROR_HANDLER_STANDALONE_REPAIR;
    }
    if (archive != nullptr && archive->header.RawChunkSize() >= 1 && !System_Vorna::RepairsDisabled())
    {
        return ERROR_HANDLER_REPAIR_ON_DEMAND;
    }
    return ERROR_HANDLER_PLAIN;
}

// The nothrow form turns an exhausted heap into a null pointer, which the caller must check.
std::unique_ptr<VnqErrorHandler> CreateErrorHandler(ErrorHandlerKind kind)
{
    switch (kind)
    {
    case ERROR_HANDLER_STANDALONE_REPAIR:
        return std::unique_ptr<VnqErrorHandler>(new (std::nothrow) VnqStandaloneRepairErrorHandler());
    case ERROR_HANDLER_REPAIR_ON_DEMAND:
        return std::unique_ptr<VnqErrorHandler>(new (std::nothrow) VnqRepairOnDemandErrorHandler());
    case ERROR_HANDLER_PLAIN:
    // A value outside the enum also gets the plain handler.
    default: return std::unique_ptr<VnqErrorHandler>(new (std::nothrow) VnqErrorHandler());
    }
}
} // namespace Halvorne::Vorna
