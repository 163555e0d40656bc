/*
 * Decides whether a bundle holds the layouts and the string table the GUI needs. A table lists the
 * resources; each is fetched through a reader function, then checked as a layout or as a string
 * table by its type. Problems are collected rather than ending the loop, so one run reports them
 * all. The reader is a parameter, which keeps the checks apart from where the bytes come from.
 */
#include "gui/layout/BundleCompleteness.h"

#include "bootstrap/platform/MainBundle.h"
#include "gui/strings/StringsFile.h"
#include "platform/BundleResources.h"
#include "platform/Json.h"
#include "platform/JsonReader.h"

#include <cmath>

namespace ui
{
namespace
{
struct Resource
{
    const char* name; // as the loader names it (the bundle's name table maps "language" elsewhere)
    const char* type;
    // An absent resource is reported only when this is set; a damaged one is reported either way.
    bool required;
};

constexpr Resource kResources[] = {
    {"screen.splash", "json", true},         {"screen.language", "json", true},
    {"screen.bootstrap", "json", true},      {"screen.install", "json", true},
    {"screen.error", "json", true},          {"Strings", "bin", true},
    {"screen.interstitial", "json", false},
};

// False for a value that is no number, and for zero, negative, infinite and NaN ones.
bool PositiveSize(const json::UnknownElement& value)
{
    const double* number = value.GetIfNumber();
    return number && std::isfinite(*number) && *number > 0;
}
} // namespace

// Each step looks up the next part of the document and turns a wrong kind into null, so a
// malformed layout ends with a reason instead of an exception.
bool CheckLayoutText(const std::string& text, std::string& reason)
{
    json::UnknownElement root;
    try
    {
        root = json::Read(text);
    }
    catch (const json::ParseException& error)
    {
        reason = "it does not parse as JSON (" + std::string(error.Reason()) + " at byte " +
                 std::to_string(error.Offset()) + ")";
        return false;
    }
    catch (const json::Exception& error)
    {
        reason = std::string("it does not parse as JSON (") + error.what() + ")";
        return false;
    }
    const json::Object* document = root.GetIfObject();
    const json::UnknownElement* elements = document ? document->Find("screen") : nullptr;
    const json::Array* screen = elements ? elements->GetIfArray() : nullptr;
    if (!screen)
    {
        reason = "it has no \"screen\" array";
        return false;
    }
    const json::Object* first = screen->Empty() ? nullptr : (*screen)[0].GetIfObject();
    // An element's type is the name of its first member, the same rule BuildScreen follows, so a
    // "frame" further on does not count.
    const json::Object* frame =
        first && !first->Empty() && first->begin()->name == "frame" ? first->begin()->element.GetIfObject() : nullptr;
    if (!frame)
    {
        reason = "its first element is not the window's frame";
        return false;
    }
    const json::UnknownElement* bounds = frame->Find("bounds");
    const json::Array* box = bounds ? bounds->GetIfArray() : nullptr;
    // Entries 2 and 3 are width and height: [0, 0, 640, 480] passes, while [0, 0, 640] and [0, 0,
    // 640, 0] do not.
    if (!box || box->Size() < 4 || !PositiveSize((*box)[2]) || !PositiveSize((*box)[3]))
    {
        reason = "its frame's bounds give the window no size";
        return false;
    }
    return true;
}

BundleCheck CheckBundleResources(const BundleResourceReader& read)
{
    BundleCheck check;
    for (const Resource& resource : kResources)
    {
        const std::string file = std::string(resource.name) + "." + resource.type;
        std::string bytes;
        std::string fault;
        if (!read(resource.name, resource.type, bytes, fault))
        {
            // The fault text tells the two failures apart: with one the file is there but
            // unreadable, without one it is absent.
            if (!fault.empty())
            {
                check.damaged.push_back({file, fault});
            }
            else if (resource.required)
            {
                check.missing.push_back(file);
            }
            continue;
        }
        std::string reason;
        bool whole = false;
        if (std::string(resource.type) == "bin")
        {
            Bootstrapper::StringsFile table;
            whole = table.Read(bytes, reason);
        }
        else
        {
            whole = CheckLayoutText(bytes, reason);
        }
        if (!whole)
        {
            check.damaged.push_back({file, reason});
        }
    }
    return check;
}

BundleCheck CheckBundleResourcesOf(const std::string& bundle)
{
    return CheckBundleResources(
        [&bundle](const std::string& name, const std::string& type, std::string& bytes, std::string& fault) {
            if (Halvorne::Platform::ReadBundleResource(bundle, name, type, &bytes))
            {
                return true;
            }
            // Asked for only after the read failed; an empty answer makes the resource count as
            // missing.
            fault = Halvorne::Platform::BundleResourceFault(bundle, name, type);
            return false;
        });
}

BundleCheck CheckBundleResources()
{
    return CheckBundleResourcesOf(Bootstrapper::Bundle::MainBundlePath());
}
} // namespace ui
