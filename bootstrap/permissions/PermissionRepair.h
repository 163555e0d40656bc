#pragma once
// Makes a folder tree usable by the user the run works for: folders and files whose
// owner lacks the bits they need are repaired, and files marked read-only lose that
// mark. The environment check runs it over the install folders before anything is
// written there; its answer says whether every needed repair succeeded.
//
// The walk goes by descriptor: each folder is held open, its entries are looked at and
// changed through it (never by a path), so a folder renamed away and replaced by a link
// in the middle of the walk cannot lead it anywhere else. It never follows a symbolic
// link (a link is neither entered nor changed) and only ever adds owner bits through the
// core's permission functions, for the invoking user of an elevated run or the current
// user: no entry is ever made world-writable. A folder that needed repair is walked
// whole, whatever the depth asked for; the walk stops 64 levels down in any case.
//
// As root (an elevated run) it works only inside the install base the run pinned
// (core/file/PinnedBase.h), reached from that base's descriptor; only there do entries
// root owns go to the invoking user. A path anywhere else is left as it is (logged). A
// path there that the walk cannot reach (a link or a file on the way or at its end, or
// the base no longer open) is a failed repair (logged); a missing entry needs none.

#include <functional>
#include <string>

namespace Bootstrapper
{
// True skips a file.
using RepairFilter = std::function<bool(const char* name)>;

// How deep the walk goes at most, whatever the depth asked for.
constexpr int kRepairLevelLimit = 64;

// depth: folder levels below path still visited (-1: no limit). force: repair even
// entries that look sound. filter: SkipRepairEntry when empty. True when no repair failed.
[[nodiscard]] bool RepairPermissions(const std::string& path, int depth, bool force,
                                     const RepairFilter& filter = {});
// The default filter: names with the extension "DS_Store" or "log" (any case), and
// "lock" while streaming storage runs. An empty name is not skipped.
[[nodiscard]] bool SkipRepairEntry(const char* name);
} // namespace Bootstrapper
