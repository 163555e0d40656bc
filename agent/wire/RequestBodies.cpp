/*
 * Writes the JSON bodies of the requests sent to the Agent. Each builder fills a local
 * json::Object and turns it into text, with no state shared between calls. Optional values such as
 * hints, locales and launch settings are left out when empty or false. BuildRegisterBody alone
 * reports failure, because it may have to parse JSON given by the caller.
 */
#include "agent/wire/RequestBodies.h"

#include "agent/wire/ParsedData.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <algorithm>
#include <iterator>

namespace Agent
{
namespace
{
json::Array TextArray(const std::vector<std::string>& texts)
{
    json::Array array;
    for (const std::string& text : texts)
    {
        array.Append(text);
    }
    return array;
}
} // namespace

bool BuildRegisterBody(const std::string& instructionsUrl, const std::string& instructionsJson,
                       const std::string& uid, std::string& out)
{
    json::Object body;
    // A URL takes precedence: with one given, instructionsJson is not even parsed. Without one,
    // the parsed instructions themselves become the body.
    if (!instructionsUrl.empty())
    {
        body.Set("instructions_url", instructionsUrl);
    }
    else
    {
        try
        {
            body = json::ReadObject(instructionsJson);
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
    if (!uid.empty())
    {
        // Set replaces a uid the parsed instructions may already carry; the builders that start
        // from an empty object use Append.
        body.Set("uid", uid);
    }
    out = json::Write(body);
    return true;
}

std::string BuildRegisterInstructions(const std::string& patchUrl, const std::string& product,
                                      const std::string& localeHint, const std::string& regionHint,
                                      const std::string& installDir)
{
    // An empty string, not an empty JSON object, marks that there is no patch URL to build from.
    if (patchUrl.empty())
    {
        return {};
    }
    json::Object body;
    body.Append("instructions_patch_url", patchUrl);
    const std::pair<const char*, const std::string*> optional[] = {
        {"instructions_product", &product},
        {"primary_locale_hint", &localeHint},
        {"patch_region_hint", &regionHint},
    };
    for (const auto& [name, value] : optional)
    {
        if (!value->empty())
        {
            body.Append(name, *value);
        }
    }
    if (!installDir.empty())
    {
        // In '/' form with one trailing separator cut, and whole: a path is never cut.
        std::string folder = installDir;
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (folder.back() == '/')
        {
            folder.pop_back();
        }
        body.Append("install_dir", folder);
    }
    return json::Write(body);
}

std::string BuildInstallBody(const InstallBodyInput& input)
{
    json::Object body;
    body.Append("uid", input.uid);
    // An installed product is named by its uid alone; the instructions go along only for one not
    // yet installed.
    if (!input.installed)
    {
        body.Append("instructions_patch_url", input.patchUrl);
        body.Append("instructions_product", input.product);
        // The order is fixed, and an empty localeHint still takes its place as an empty text.
        std::vector<std::string> dataset = {GetInstallTypeName(input.installType), "mac", input.uid,
                                            input.localeHint};
        if (input.encrypted)
        {
            dataset.push_back("encrypted");
        }
        body.Append("instructions_dataset", TextArray(dataset));
    }
    return json::Write(body);
}

std::string BuildLaunchBody(const std::string& uid, const GameSession& session)
{
    json::Object body;
    body.Append("uid", uid);
    if (!session.launchArguments.empty())
    {
        body.Append("launch_arguments", TextArray(session.launchArguments));
    }
    if (!session.binaryType.empty())
    {
        body.Append("binary_type", session.binaryType);
    }
    // Sent only when true; false is expressed by leaving the member out.
    if (session.run64Bit)
    {
        body.Append("run64bit", true);
    }
    return json::Write(body);
}

std::string BuildFormAnswer(const LocalRequestInfo& info)
{
    json::Object body;
    if (!info.gameFolder.empty())
    {
        body.Append("game_dir", info.gameFolder);
    }
    if (info.eulaAccepted)
    {
        body.Append("eula", true);
    }
    if (!info.primaryLanguage.empty())
    {
        // Only repeats of the primary language are left out; the others go as chosen.
        std::vector<std::string> languages = {info.primaryLanguage};
        // With primary enUS and chosen deDE, enUS, frFR the list becomes enUS, deDE, frFR.
        std::copy_if(info.languages.begin(), info.languages.end(), std::back_inserter(languages),
                     [&info](const std::string& language) { return language != info.primaryLanguage; });
        body.Append("language", TextArray(languages));
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"selected_locale_audio", &info.selectedAudioLocale},
        {"selected_locale", &info.selectedLocale},
        {"shortcut", &info.shortcut},
        {"authentication_key", &info.authenticationKey},
    };
    for (const auto& [name, value] : texts)
    {
        if (!value->empty())
        {
            body.Append(name, *value);
        }
    }
    if (info.finalized)
    {
        body.Append("finalized", true);
    }
    // Written even when codrelText is empty, unlike the texts above; only the member's name
    // depends on the install type.
    body.Append(info.installType == INSTALL_TYPE_DISK ? "codrel_path" : "codrel_torrent", info.codrelText);
    return json::Write(body);
}

std::string BuildOptInBody(bool optIn)
{
    json::Object body;
    // A false is written out too, unlike run64bit in BuildLaunchBody, which is dropped when false.
    body.Append("opt_in_feedback", optIn);
    return json::Write(body);
}

std::string BuildUidBody(const std::string& uid)
{
    json::Object body;
    body.Append("uid", uid);
    return json::Write(body);
}

std::string BuildShortcutBody(const std::string& uid, const std::string& title)
{
    json::Object body;
    body.Append("uid", uid);
    body.Append("title", title);
    return json::Write(body);
}

std::string BuildBackfillBody(const std::string& uid, bool backgroundDownload)
{
    json::Object body;
    body.Append("uid", uid);
    body.Append("background_download", backgroundDownload);
    return json::Write(body);
}

std::string BuildResumeBody()
{
    json::Object body;
    // Resuming is expressed as setting paused to false, so the body needs no input.
    body.Append("paused", false);
    return json::Write(body);
}
} // namespace Agent
