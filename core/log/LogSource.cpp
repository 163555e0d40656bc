/*
 * Gives each source a threshold by asking the level store under a key built from the source's
 * name. Construction registers the key and then looks up its handle; a level query uses that
 * handle, or the key again when the handle is 0. The store functions here ignore their arguments
 * and return constants.
 */
#include "core/log/LogSource.h"

#include <cstring>
#include <string>

namespace wynd::log
{
namespace
{
// Calls fn with the source's settings key, built for the call and not kept.
template <typename Fn>
auto WithKey(const char* name, Fn fn)
{
    const std::size_t prefixLength = std::strlen(kSourceKeyPrefix);
    const std::size_t nameLength = std::strlen(name);
    // The prefix has 11 characters, so a name of up to 116 fits: 11 + 116 = 127, leaving one byte
    // for the terminator.
    if (prefixLength + nameLength < kSourceKeyBufferBytes)
    {
        char key[kSourceKeyBufferBytes];
        std::memcpy(key, kSourceKeyPrefix, prefixLength);
        std::memcpy(key + prefixLength, name, nameLength + 1);
        return fn(static_cast<const char*>(key));
    }
    const std::string key = std::string(kSourceKeyPrefix) + name;
    return fn(key.c_str());
}
} // namespace

void RegisterSourceSetting(const char*, int) {}

int FindSourceSetting(const char*)
{
    return 0;
}

int GetSettingLevel(int)
{
    return LEVEL_DEBUG;
}

int GetSourceLevel(const char*)
{
    return LEVEL_DEBUG;
}

Source::Source(const char* name, int defaultLevel, int initialState)
    : m_name(name != nullptr ? name : ""), m_defaultLevel(defaultLevel), m_initialState(initialState)
{
    WithKey(m_name, [defaultLevel](const char* key) { RegisterSourceSetting(key, defaultLevel); });
    m_settingsHandle = WithKey(m_name, [](const char* key) { return FindSourceSetting(key); });
}

int Source::GetLevel() const
{
    if (m_settingsHandle != 0)
    {
        return GetSettingLevel(m_settingsHandle);
    }
    return WithKey(m_name, [](const char* key) { return GetSourceLevel(key); });
}

Source& MainSource()
{
    static Source main("Main", LEVEL_NONE, 0);
    return main;
}
} // namespace wynd::log
