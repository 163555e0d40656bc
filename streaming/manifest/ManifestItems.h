#pragma once
// The items of a manifest: a section line ("file=<name>", "server=<name>", ...) opens
// an item, the key lines after it ("<key>=<value>") fill it. Keys compare without
// regard to case; a repeatable key appends. Numbers keep the platform's prefix rules
// (blanks, a sign, leading digits, 0 when none); only a value out of range is refused.

#include "streaming/transport/BlockLayout.h"

#include "core/base/Types.h"

#include <string>
#include <vector>

namespace Halvorne::Streaming::Manifests
{
// What ParseKey made of a key line.
enum KeyResult
{
    KEY_UNKNOWN,  // not a key of this item
    KEY_ACCEPTED, // stored
    KEY_REFUSED,  // a key of this item with a value out of range
};

class ManifestItem
{
public:
    explicit ManifestItem(std::string itemName) : name(std::move(itemName)) {}
    virtual KeyResult ParseKey(const std::string& /*key*/, const std::string& /*value*/) { return KEY_UNKNOWN; }
    // Appends the item's lines to out (nothing for items that are never written).
    virtual void Write(std::string& /*out*/) const {}
    virtual ~ManifestItem() = default;

    std::string name; // the value of the line that opened the item
};

class TransportItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;
    void Write(std::string& out) const override;

    Transport::BlockFormat format; // md5size, splitsize
};

// A point of a server's usage schedule: from time of day `time` on, usage `usage`.
struct UsagePoint
{
    u64 time;
    int usage;

    friend bool operator==(const UsagePoint&, const UsagePoint&) = default;
};

class TimeslotItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;

    u64 starttime = 0;
    u64 endtime = 0;
    int usage = 0;
};

class ServerItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;
    void Write(std::string& out) const override;

    // Adds a timeslot's window to the schedule.
    void AddTimeslot(const TimeslotItem& timeslot);
    // Sets usage from point.time up to end (0: no end) on the sorted schedule.
    void SetUsageFrom(UsagePoint point, u64 end);
    // The usage at a time of day: that of the last point at or before it; 0 while inactive.
    [[nodiscard]] int UsageAt(u64 timeOfDay) const;

    std::string location;
    std::vector<std::string> timeslotIds;
    std::vector<UsagePoint> schedule{{0, 100}};
    int useCount = 0;
    int candeactivate = 0;
    int maxretry = 5;
    bool active = true;
};

class ServerPathItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;
    void Write(std::string& out) const override;

    std::string path;
};

class ParameterItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;

    std::string value;
};

class FileItem final : public ManifestItem
{
public:
    using ManifestItem::ManifestItem;
    KeyResult ParseKey(const std::string& key, const std::string& value) override;
    void Write(std::string& out) const override;

    [[nodiscard]] int GetFileVersion() const { return fileversion; }
    void SetFileVersion(int version) { fileversion = version; }

    std::string remoteName;             // "name"
    std::string remotePathName;         // "path": the server path item it names
    std::string remotePath;             // that item's path once resolved
    std::string localPath;              // absolute, '/' separators
    std::string remoteRelativePath;     // remote path and remote name, filled on demand
    std::string transportName;          // "transportitem"
    i64 size = 0;                       // "size", 0 to 2^48
    const TransportItem* transport = nullptr;
    int flags = 0;
    bool enabled = true;
    int fileversion = 0;
    int priority = -1;
    std::vector<std::string> validServers; // "validserver"
    std::vector<std::string> tags;         // "tag"
};

// A key or tag equal to name, whatever the case.
[[nodiscard]] bool IsKey(const std::string& key, const char* name);
// Text that begins with prefix, whatever the case.
[[nodiscard]] bool StartsWithNoCase(const std::string& text, const std::string& prefix);
// atoi's prefix rule in 64 bits; false when the digits do not fit or the value lies
// outside [low, high].
[[nodiscard]] bool ParseNumber(const std::string& text, i64 low, i64 high, i64& out);
// "h:mm" as nanoseconds from midnight (hours 0-24, minutes 0-59; the platform's
// "%d:%d" reading, missing parts 0).
[[nodiscard]] bool ParseTimeOfDay(const std::string& text, u64& out);
constexpr u64 kNanosecondsPerMinute = 60ull * 1000 * 1000 * 1000;
} // namespace Halvorne::Streaming::Manifests
