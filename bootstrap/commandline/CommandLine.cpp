/*
 * Turns argument texts into option values and back again. CollectArguments brings each text into
 * one form, Parse looks its name up in m_options, and the formatter found there writes the value
 * through its field pointer. A successful parse is remembered in m_given, while texts without a
 * matching option go to m_unparsed. GetArguments builds its result from these two alone, so a
 * field changed without SetArgument is not passed on unless its option was already given.
 */
#include "bootstrap/commandline/CommandLine.h"

#include "bootstrap/platform/RegexPattern.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/process/ProcessArguments.h"

namespace Bootstrapper
{
namespace
{
constexpr const char* kTokenBlanks = " \f\n\r\t\v\"";
} // namespace

void TrimCommandLineToken(std::string& text)
{
    const std::size_t first = text.find_first_not_of(kTokenBlanks);
    if (first == std::string::npos)
    {
        text.clear();
        return;
    }
    // For a text of one blank, a quote, abc and a quote, first is 2 and the last kept index is 4,
    // so three characters are copied.
    text = text.substr(first, text.find_last_not_of(kTokenBlanks) - first + 1);
}

void TrimArgumentValue(std::string& text)
{
    const std::size_t last = text.find_last_not_of(" \t\\");
    // When the text is empty or holds nothing but trimmed characters, last is npos and everything
    // is erased.
    text.erase(last == std::string::npos ? 0 : last + 1);
}

std::string CommandLine::NormalizeArgument(const std::string& text)
{
    // Quotes may surround the whole argument or just the value: each side loses the one quote left
    // at its outer end. Any further '=' stays in the value, so "--a=b=c" splits into "--a" and
    // "b=c".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        std::string whole = text;
        TrimCommandLineToken(whole);
        return whole;
    }
    std::string name = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    TrimCommandLineToken(name);
    TrimCommandLineToken(value);
    return name + "=" + value;
}

std::vector<std::string> CommandLine::CollectArguments()
{
    Halvorne::Process::Arguments process;
    std::vector<std::string> arguments;
    for (int i = 1; i < process.Count(); ++i)
    {
        arguments.emplace_back(process[i]);
    }
    return CollectArguments(arguments);
}

std::vector<std::string> CommandLine::CollectArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> out;
    if (arguments.size() == 1 && arguments[0].rfind("--elevated --", 0) == 0)
    {
        const std::string& whole = arguments[0];
        std::size_t cut = 0;
        while (cut < whole.size())
        {
            // The search starts one past cut, or it would find the "--" of the current piece and
            // never advance. For "--elevated --lang=enUS" the cuts fall at 0 and 11, and
            // normalising drops the blank in between.
            const std::size_t next = cut + 1 < whole.size() ? whole.find("--", cut + 1) : std::string::npos;
            const std::size_t end = next == std::string::npos ? whole.size() : next;
            std::string piece = NormalizeArgument(whole.substr(cut, end - cut));
            if (piece.size() > 2)
            {
                out.push_back(std::move(piece));
            }
            cut = end;
        }
        return out;
    }
    for (const std::string& argument : arguments)
    {
        out.push_back(NormalizeArgument(argument));
    }
    return out;
}

void CommandLine::ParseProcessArguments()
{
    Parse(CollectArguments());
}

void CommandLine::Parse(const std::vector<std::string>& arguments)
{
    RegexPattern pattern("^--([a-z_-]+)(?:=(.*))?$", true);
    if (!pattern.Compiled())
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Failed to compile command line argument regex!";
        return;
    }
    for (const std::string& argument : arguments)
    {
        // Declared afresh for each argument, so one without a value cannot inherit the previous
        // argument's text.
        std::string groups[2];
        bool present[2] = {};
        const bool matched = pattern.Match(argument, groups, present, 2);
        // The pattern ignores case but the map lookup does not, so "--LANG=x" matches and still
        // ends up unparsed when the table holds "lang".
        const auto option = matched && present[0] ? m_options.find(groups[0]) : m_options.end();
        if (option == m_options.end())
        {
            m_unparsed.push_back(argument);
            continue;
        }
        const std::string& name = groups[0];
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Found known command line argument: " << name;
        if (option->second->Parse(groups[1]))
        {
            // A repeated option overwrites its field and keeps a single entry here, so the last
            // value that parses is the one passed on.
            m_given[name] = option->second;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
                << "Failed to parse command line argument \"" << name << "\" with value \"" << groups[1] << "\"";
        }
    }
}

void CommandLine::GetArguments(std::vector<std::string>& out) const
{
    for (const auto& [name, option] : m_given)
    {
        std::string text;
        option->Format(text);
        if (!text.empty())
        {
            out.push_back(std::move(text));
        }
    }
    out.insert(out.end(), m_unparsed.begin(), m_unparsed.end());
}

void CommandLine::MarkGiven(const std::shared_ptr<ArgumentFormatterBase>& option)
{
    m_given[option->Name()] = option;
}

void CommandLine::SetArgument(const std::shared_ptr<IntArgument>& option, int value)
{
    option->Set(value);
    MarkGiven(option);
}

void CommandLine::SetArgument(const std::shared_ptr<TextArgument>& option, const std::string& value)
{
    option->Set(value);
    MarkGiven(option);
}

void CommandLine::SetArgument(const std::shared_ptr<BoolArgument>& option, bool value)
{
    option->Set(value);
    MarkGiven(option);
}

void CommandLine::CopyGivenFrom(const CommandLine& other)
{
    for (const auto& [name, option] : other.m_given)
    {
        const auto own = m_options.find(name);
        if (own != m_options.end())
        {
            // The entry must be this table's own formatter, since other's formatter reads and
            // writes other's fields. The options have to be registered beforehand, as unknown
            // names are skipped.
            m_given[name] = own->second;
        }
    }
    m_unparsed = other.m_unparsed;
}
} // namespace Bootstrapper
