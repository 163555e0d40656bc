#pragma once
// Log sources and levels. A source is a named log channel, a static object of the
// component that logs through it; its threshold comes from the level store, which
// knows a source by its settings key "Log.Source." + name.
//
// The level store keeps nothing: registering does nothing, finding gives no handle, and
// both level queries answer 1. Every source therefore writes levels 1 to 5 and never 0,
// whatever default level it was built with.

namespace wynd::log
{
// A level is 0 to 5; its letter in a written line is the character at that index of
// kLevelLetters. Higher is more severe.
enum Level : int
{
    LEVEL_NONE = 0, // nothing logs at it
    LEVEL_DEBUG = 1,
    LEVEL_INFO = 2,
    LEVEL_WARNING = 3,
    LEVEL_ERROR = 4,
    LEVEL_FATAL = 5,
};
constexpr const char* kLevelLetters = "NDIWEF";
constexpr int kLevelCount = 6;

constexpr const char* kSourceKeyPrefix = "Log.Source.";
// Room for the key of any source name this system uses; longer keys go to the heap.
constexpr unsigned kSourceKeyBufferBytes = 128;

// The level store.
void RegisterSourceSetting(const char* key, int defaultLevel);
// The handle of a key's setting; 0 when the store has none.
[[nodiscard]] int FindSourceSetting(const char* key);
[[nodiscard]] int GetSettingLevel(int handle);
[[nodiscard]] int GetSourceLevel(const char* key);

class Source
{
public:
    // name must live as long as the program (a string literal). initialState is the
    // state a message's entry gets while logging is not enabled.
    Source(const char* name, int defaultLevel, int initialState = 0);
    ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The threshold: a site logs a line of level L only when GetLevel() <= L.
    [[nodiscard]] int GetLevel() const;

    [[nodiscard]] const char* Name() const { return m_name; }
    [[nodiscard]] int SettingsHandle() const { return m_settingsHandle; }
    [[nodiscard]] int InitialState() const { return m_initialState; }
    // The level it registered its setting with (no effect while the store keeps nothing).
    [[nodiscard]] int DefaultLevel() const { return m_defaultLevel; }

private:
    const char* m_name;
    int m_settingsHandle = 0;
    int m_defaultLevel;
    int m_initialState;
};

// "Main", the general channel: the bootstrap application, its GUI, the Agent client and
// this library's own lines. Built on first use, so static initialisers may log through it.
[[nodiscard]] Source& MainSource();
} // namespace wynd::log
