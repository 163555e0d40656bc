/*
 * Answers the GUI calls without a window, logging most events and keeping the few values that can
 * be read back. Posted tasks wait in a queue and run on whichever thread calls RunPendingTasks.
 * One mutex guards the queue, the language and the last error, while zone and progress are
 * separate atomics.
 */
#include "bootstrap/neighbours/LoggingGui.h"

#include "bootstrap/neighbours/ProgressZone.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <cstring>
#include <strings.h>

namespace Bootstrapper
{
namespace
{
struct Language
{
    const char* code;
    const char* region;
};

// The catalogues' locales with the region a user of each most likely plays in.
constexpr Language kLanguages[] = {
    {"deDE", "EU"}, {"enGB", "EU"}, {"enUS", "US"}, {"esES", "EU"}, {"esMX", "US"}, {"frFR", "EU"},
    {"itIT", "EU"}, {"jaJP", "US"}, {"koKR", "KR"}, {"plPL", "EU"}, {"ptBR", "US"}, {"ptPT", "EU"},
    {"ruRU", "EU"}, {"thTH", "SG"}, {"zhCN", "CN"}, {"zhTW", "TW"},
};

const Language& FindLanguage(const char* code)
{
    for (const Language& language : kLanguages)
    {
        // Case is ignored, so "dede" matches and the caller gets the table's own spelling, "deDE".
        if (code && strcasecmp(code, language.code) == 0)
        {
            return language;
        }
    }
    // Index 2 is enUS, so a row inserted before it would change the fall-back. A null code ends
    // here too.
    return kLanguages[2];
}

// Even stretches: zone z covers [z, z + 1) fourteenths of the bar.
float ZoneStart(int zone)
{
    // The clamp keeps the bar within 0 and 1: zone 13 ends at 14/14, and a zone of 14 or more
    // starts and ends at 1.
    return static_cast<float>(zone < 0 ? 0 : zone > 14 ? 14 : zone) / 14.0f;
}
} // namespace

void LoggingGui::PostTask(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

int LoggingGui::RunPendingTasks()
{
    // Taking the whole queue in one swap lets the tasks run with the mutex free, so a task may
    // itself call PostTask or SetError without a deadlock. What it posts waits for the next call
    // and is not counted in this one.
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
    {
        task();
    }
    return static_cast<int>(tasks.size());
}

void LoggingGui::SetProgressZone(int zone, float fraction)
{
    if (m_zone.exchange(zone) != zone)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Progress zone changed to: "
                                                                  << ProgressZoneName(zone);
    }
    // Zone 7 at fraction 0.5 gives 7/14 plus half of 1/14, about 0.536. The fraction is not
    // clamped, so the caller must keep it between 0 and 1.
    m_progress.store(ZoneStart(zone) + (ZoneStart(zone + 1) - ZoneStart(zone)) * fraction);
}

void LoggingGui::ShowUpdateOptions()
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Update options offered.";
}

void LoggingGui::SetError(const std::string& codeText, const std::string& message, bool showAsDialog)
{
    {
        std::lock_guard lock(m_mutex);
        m_errorCode = codeText;
        m_errorMessage = message;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "Error shown: code=" << codeText << " dialog=" << showAsDialog << " message=" << message;
}

std::pair<std::string, std::string> LoggingGui::GetError() const
{
    std::lock_guard lock(m_mutex);
    return {m_errorCode, m_errorMessage};
}

void LoggingGui::DisplayInterstitial(const InstallFormInfo& info)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
        << "Install form: folder=" << info.installFolder << " required=" << info.requiredBytes;
}

void LoggingGui::SetUpdatingWait(bool waiting)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Updating wait: " << waiting;
}

std::string LoggingGui::GetCurrentLanguage() const
{
    std::lock_guard lock(m_mutex);
    return m_language;
}

void LoggingGui::SetCurrentLanguage(const char* code)
{
    std::lock_guard lock(m_mutex);
    m_language = FindLanguage(code).code;
}

std::string LoggingGui::GetLanguageCode(const char* code) const
{
    return FindLanguage(code).code;
}

std::string LoggingGui::GetLanguageDefaultRegion(const char* code) const
{
    return FindLanguage(code).region;
}
} // namespace Bootstrapper
