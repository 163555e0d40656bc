/*
 * Turns each overridden listener callback into a line of text and stores it with the name of the
 * delivering thread, so that tests can compare events as plain strings. A callback builds its line
 * without a lock and hands it to Record, which takes the mutex just to append. Readers go through
 * Calls, which copies the list under the same mutex, so callbacks may come on one thread while a
 * test reads on another. The stored order is the order in which Record got the lock.
 */
#pragma once
// A listener that writes every call it gets as one line ("OnGameList voidrunner"), with
// the name of the thread it came on, under its own lock.

#include "agent/manager/AgentListener.h"

#include "core/thread/Thread.h"

#include <mutex>
#include <string>
#include <vector>

namespace AgentTest
{
class RecordingListener : public Agent::AgentListener
{
public:
    struct Call
    {
        std::string text;
        std::string thread;
    };

    void OnWatchedGamesReady() override { Record("OnWatchedGamesReady"); }
    void OnOperationStatusCode(const std::string& uid, int code) override
    {
        Record("OnOperationStatusCode " + uid + " " + std::to_string(code));
    }
    void OnAgentError(const Agent::AgentErrorData& error) override
    {
        // With no details and an empty message this gives just "OnAgentError voidrunner 5" for
        // code 5.
        std::string text = "OnAgentError " + error.uid + " " + std::to_string(error.code);
        for (const auto& [key, value] : error.details)
        {
            text += " " + key + "=" + value;
        }
        if (!error.message.empty())
        {
            text += " message=" + error.message;
        }
        Record(text);
    }
    void OnInstallStarted(const std::string& uid) override { Record("OnInstallStarted " + uid); }
    void OnOperationStatus(const std::string& uid, Agent::AgentOpType type, Agent::OperationStatus status) override
    {
        Record("OnOperationStatus " + uid + " " + std::to_string(type) + " " + std::to_string(status));
    }
    void OnGameList(const std::vector<std::string>& uids) override
    {
        std::string text = "OnGameList";
        for (const std::string& uid : uids)
        {
            text += " " + uid;
        }
        Record(text);
    }
    void OnGameDataChanged(const std::string& uid, const Agent::Scoped<Agent::GameData>&) override
    {
        Record("OnGameDataChanged " + uid);
    }
    void OnUninstallComplete(const std::string& uid) override { Record("OnUninstallComplete " + uid); }
    void OnUpdateComplete(const std::string& uid, bool newInstall) override
    {
        Record("OnUpdateComplete " + uid + (newInstall ? " new" : " old"));
    }
    void OnPlayable(const std::string& uid) override { Record("OnPlayable " + uid); }
    void OnAgentUpdateComplete(const std::string& uid, const std::string& version) override
    {
        Record("OnAgentUpdateComplete " + uid + " " + version);
    }

    [[nodiscard]] std::vector<Call> Calls() const
    {
        // The copy is finished before the lock is released, so a caller can walk its list while
        // further calls are recorded.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    [[nodiscard]] std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Call& call : Calls())
        {
            texts.push_back(call.text);
        }
        return texts;
    }
    [[nodiscard]] bool Has(const std::string& text) const
    {
        for (const Call& call : Calls())
        {
            // The whole line has to match: "OnPlayable" alone does not find "OnPlayable
            // voidrunner".
            if (call.text == text)
            {
                return true;
            }
        }
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void Record(const std::string& text)
    {
        // Has to be asked here, on the calling thread; a thread without a name is stored as an
        // empty string.
        const char* thread = Halvorne::Thread::GetName();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({text, thread != nullptr ? thread : ""});
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};
} // namespace AgentTest
