/*
 * Moves install answers between the Agent client, the GUI and a waiting thread. The answers sit in
 * one record under m_requestMutex; Finalize, the folder and shortcut setters and an answered form
 * edit it, release the lock and call MarkChanged. While WaitForConfiguration runs, its loop takes
 * the change and calls HandOver, which passes a copy to the manager; afterwards MarkChanged does
 * that itself. HandOver locks the mutex, which is not recursive, so MarkChanged must be called
 * with it released. m_agentTurnNs links the form handler and HandOver to the wait's time limit.
 */
#include "bootstrap/installcontext/SimpleInstallContext.h"

#include "bootstrap/installcontext/AgentManagerLog.h"
#include "bootstrap/installcontext/InstallFormSummary.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/text/String.h"
#include "core/time/AwakeStopwatch.h"
#include "core/time/Time.h"

namespace Bootstrapper
{
namespace
{
// Shared by every context: the configuration wait's last hand-over mark.
std::atomic<Halvorne::u64> g_timeMark{0};
} // namespace

// Copies field by field, so a field added to LocalRequestInfo has to be added here too, or
// hand-overs leave it out.
Agent::Scoped<Agent::LocalRequestInfo> CopyLocalRequest(const Agent::LocalRequestInfo& source)
{
    Agent::Scoped<Agent::LocalRequestInfo> copy = Agent::MakeRef<Agent::LocalRequestInfo>();
    copy->gameFolder = source.gameFolder;
    copy->expansionLevel = source.expansionLevel;
    copy->primaryLanguage = source.primaryLanguage;
    copy->selectedAudioLocale = source.selectedAudioLocale;
    copy->selectedLocale = source.selectedLocale;
    copy->shortcut = source.shortcut;
    copy->languages = source.languages;
    copy->authenticationKey = source.authenticationKey;
    copy->eulaAccepted = source.eulaAccepted;
    copy->finalized = source.finalized;
    copy->installType = source.installType;
    copy->codrelText = source.codrelText;
    return copy;
}

SimpleInstallContext::SimpleInstallContext(Agent::AgentManager* agentManager, GuiInterface* gui,
                                           const std::string& uid, const std::string& patchUrl,
                                           const std::string& product, const std::string& locale,
                                           const std::string& region, const std::string& setupArchivePath)
    : m_gui(gui), m_uid(uid), m_patchUrl(patchUrl), m_product(product), m_locale(locale), m_region(region),
      m_request(Agent::MakeRef<Agent::LocalRequestInfo>()), m_agentManager(agentManager)
{
    // The Agent's time starts at construction, before any form has come; with 0 here the start
    // limit would not run.
    m_agentTurnNs.store(Halvorne::Time::Now());
    m_request->shortcut = "all";
    if (!setupArchivePath.empty())
    {
        m_request->installType = Agent::INSTALL_TYPE_DISK;
        m_request->codrelText = setupArchivePath;
    }
}

SimpleInstallContext::~SimpleInstallContext()
{
    m_agentManager.store(nullptr);
}

Agent::InstallType SimpleInstallContext::GetInstallType()
{
    std::lock_guard<std::mutex> guard(m_requestMutex);
    return m_request->installType;
}

Agent::Scoped<Agent::LocalRequestInfo> SimpleInstallContext::GetRequestCopy() const
{
    std::lock_guard<std::mutex> guard(m_requestMutex);
    return CopyLocalRequest(*m_request);
}

void SimpleInstallContext::MarkChanged()
{
    // m_changed is raised before m_waitOver is read, while the end of the wait sets m_waitOver and
    // then takes m_changed. In any interleaving at least one side sees the other's flag, and the
    // exchange lets just one take the change, so it is neither lost nor handed over twice.
    m_changed.store(true);
    Halvorne::Lock::Event::Set(&m_event);
    if (m_waitOver.load() && m_changed.exchange(false))
    {
        HandOver();
    }
}

void SimpleInstallContext::OnInstallFormRequest(const Agent::Scoped<Agent::InstallForm>& form)
{
    if (!form)
    {
        return;
    }
    bool answered = false;
    {
        // A missing part is filled from the form's defaults only where the request has no answer
        // yet, so an earlier choice survives; it counts as answered either way. A torrent codrel
        // sets the install type but does not count, so such a form can still bring up the install
        // screen.
        std::lock_guard<std::mutex> guard(m_requestMutex);
        Agent::LocalRequestInfo& request = *m_request;
        if (form->language.languages.empty() && !form->language.defaultLanguages.empty())
        {
            if (request.languages.empty())
            {
                request.languages = form->language.defaultLanguages;
                request.primaryLanguage = form->language.defaultLanguages.front();
            }
            answered = true;
        }
        if (form->gameFolder.gameFolder.empty())
        {
            if (request.gameFolder.empty())
            {
                // The two texts as they come: the form's default carries its own separator.
                request.gameFolder = form->gameFolder.defaultFolder + form->gameFolder.folderName;
            }
            answered = true;
        }
        if (!form->eula.eula)
        {
            request.eulaAccepted = true;
            answered = true;
        }
        if (!form->codrel.codrelTorrent.empty())
        {
            request.installType = Agent::INSTALL_TYPE_TORRENT;
            request.codrelText = form->codrel.codrelTorrent;
        }
    }
    if (answered)
    {
        MarkChanged();
        return;
    }
    // The user's turn: the Agent's time to start counts again from the finished answers.
    m_agentTurnNs.store(0);
    const InstallFormInfo info = MakeInstallFormInfo(*form);
    // The task captures the GUI pointer and its own info, not this context or the form, so it
    // needs neither when it runs.
    GuiInterface* gui = m_gui;
    gui->PostTask([gui, info] { gui->DisplayInterstitial(info); });
}

void SimpleInstallContext::OnInstallStarted()
{
    GuiInterface* gui = m_gui;
    gui->PostTask([gui] { gui->Flags().requestedUiState.store(6); });
    // Stored before the event is set, so the wait that this signal wakes finds it true.
    m_started.store(true);
    Halvorne::Lock::Event::Set(&m_event);
}

void SimpleInstallContext::SetInstallDir(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        if (Halvorne::String::EqualNoCase(folder.c_str(), m_request->gameFolder.c_str()))
        {
            return;
        }
        m_request->gameFolder = folder;
    }
    MarkChanged();
}

void SimpleInstallContext::SetCreateShortcuts(bool create)
{
    const char* text = create ? "all" : "none";
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        if (Halvorne::String::EqualNoCase(text, m_request->shortcut.c_str()))
        {
            return;
        }
        m_request->shortcut = text;
    }
    MarkChanged();
}

// Does not call MarkChanged, so the new language travels with the next hand-over. A language
// differing only in case is a duplicate, and a request without a primary language takes the one
// added.
void SimpleInstallContext::AddLanguage(const std::string& language)
{
    std::lock_guard<std::mutex> guard(m_requestMutex);
    for (const std::string& known : m_request->languages)
    {
        if (Halvorne::String::EqualNoCase(known.c_str(), language.c_str()))
        {
            return;
        }
    }
    m_request->languages.push_back(language);
    if (m_request->primaryLanguage.empty())
    {
        m_request->primaryLanguage = language;
    }
}

void SimpleInstallContext::Finalize()
{
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        m_request->finalized = true;
    }
    MarkChanged();
}

void SimpleInstallContext::HandOver()
{
    Agent::AgentManager* manager = m_agentManager.load();
    if (manager != nullptr)
    {
        Agent::Scoped<Agent::LocalRequestInfo> answers = GetRequestCopy();
        if (answers->finalized)
        {
            // Only a turn of 0 is replaced, so handing finished answers over again gives the Agent
            // no extra time. The stamp precedes the call below, so a form that arrives in response
            // can set it back to 0.
            Halvorne::u64 unset = 0;
            (void)m_agentTurnNs.compare_exchange_strong(unset, Halvorne::Time::Now());
        }
        manager->SetLocalRequestInfo(m_uid, answers);
    }
}

bool SimpleInstallContext::WaitForConfiguration(const std::function<bool()>& stop, unsigned startLimitMs)
{
    // Once over is set, a change hands itself over; one made before that which the loop
    // did not take (the start ended it first) is handed over here.
    struct WaitOver
    {
        SimpleInstallContext& context;
        ~WaitOver()
        {
            context.m_waitOver.store(true);
            if (context.m_changed.exchange(false))
            {
                context.HandOver();
            }
        }
    } over{*this};
    Halvorne::u64 unset = 0;
    (void)g_timeMark.compare_exchange_strong(unset, Halvorne::Time::Now());
    WYND_LOG(AgentManagerLog(), wynd::log::LEVEL_DEBUG) << "Waiting for user to finish installation configuration.";
    const GuiFlags& flags = m_gui->Flags();
    // The Agent's own time to start the install runs from its turn, as this loop first sees
    // it, in awake time: a stop of this program is not the Agent's.
    Halvorne::u64 seenTurn = 0;
    Halvorne::Time::AwakeStopwatch sinceTurn;
    while (!flags.quit.load())
    {
        const bool signalled = Halvorne::Lock::Event::TimedWait(kConfigurationWaitStepMs, &m_event) != nullptr;
        if (signalled && m_started.load())
        {
            return true;
        }
        const Halvorne::u64 now = Halvorne::Time::Now();
        const Halvorne::u64 turn = m_agentTurnNs.load();
        if (turn != seenTurn)
        {
            seenTurn = turn;
            sinceTurn.Restart();
        }
        // With a limit of 30000, a turn that stays the same for 30 awake seconds ends the wait
        // with false. m_started is read again because a start may have come since the check above.
        if (startLimitMs != 0 && turn != 0 && sinceTurn.ElapsedMs() >= startLimitMs && !m_started.load())
        {
            WYND_LOG(AgentManagerLog(), wynd::log::LEVEL_ERROR)
                << "The Agent did not start the install within " << startLimitMs / 1000 << " s of its own";
            return false;
        }
        if (signalled)
        {
            if (m_changed.exchange(false))
            {
                HandOver();
            }
            continue;
        }
        const Halvorne::u64 mark = g_timeMark.load();
        // The mark moves on a resend, not when a change is handed over. With a mark at 10 s, steps
        // that time out up to 15 s only poll stop; the first one after that resends and becomes
        // the new mark.
        if (now - mark <= kConfigurationResendNs)
        {
            if (stop && stop())
            {
                return true;
            }
            continue;
        }
        g_timeMark.store(now);
        {
            std::lock_guard<std::mutex> guard(m_requestMutex);
            // This changes the record itself, not just the copy sent, so Finalize has to be called
            // again before a later hand-over counts as finished.
            m_request->finalized = false;
        }
        HandOver();
    }
    // The quit flag gives true as well; IsStarted tells a real start apart.
    return true;
}
} // namespace Bootstrapper
