#pragma once
// A table of named command-line options, each bound to a field it fills, and the
// arguments that no option took. The options that were given can be turned back into
// argument texts, which is how a relaunch and the client launch pass them on.

#include "bootstrap/commandline/ArgumentFormatter.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Bootstrapper
{
class CommandLine
{
public:
    CommandLine() = default;
    virtual ~CommandLine() = default;

    // CollectArguments then Parse.
    void ParseProcessArguments();
    // The process's arguments without the program, each normalised. A single argument
    // starting "--elevated --" (the form an elevated relaunch may receive as one text) is
    // cut before each "--" into options; values holding "--" are cut there too, so this
    // form is only read, never written.
    [[nodiscard]] static std::vector<std::string> CollectArguments();
    [[nodiscard]] static std::vector<std::string> CollectArguments(const std::vector<std::string>& arguments);
    // Matches each argument against "^--([a-z_-]+)(?:=(.*))?$" (any case); a name the
    // table holds, written exactly so, is parsed into its field and recorded as given,
    // or logged and dropped when its value does not parse; everything else is kept
    // unparsed.
    void Parse(const std::vector<std::string>& arguments);
    // The given options formatted, in name order (a false boolean gives nothing), then
    // the unparsed arguments in their order.
    void GetArguments(std::vector<std::string>& out) const;

    void SetArgument(const std::shared_ptr<IntArgument>& option, int value);
    void SetArgument(const std::shared_ptr<TextArgument>& option, const std::string& value);
    void SetArgument(const std::shared_ptr<BoolArgument>& option, bool value);

    // Each side of the first '=' trimmed with TrimCommandLineToken, or the whole text.
    [[nodiscard]] static std::string NormalizeArgument(const std::string& text);

    [[nodiscard]] const std::list<std::string>& Unparsed() const { return m_unparsed; }
    [[nodiscard]] bool IsGiven(const std::string& name) const { return m_given.count(name) != 0; }

protected:
    template <typename T>
    std::shared_ptr<ArgumentFormatter<T>> Register(const std::string& name, T* field)
    {
        auto option = std::make_shared<ArgumentFormatter<T>>(name, field);
        m_options[name] = option;
        return option;
    }
    // For a copy: the same given names and unparsed arguments as other, bound to this
    // table's own formatters.
    void CopyGivenFrom(const CommandLine& other);

private:
    void MarkGiven(const std::shared_ptr<ArgumentFormatterBase>& option);

    std::map<std::string, std::shared_ptr<ArgumentFormatterBase>> m_options;
    std::map<std::string, std::shared_ptr<ArgumentFormatterBase>> m_given;
    std::list<std::string> m_unparsed;
};

// Blanks, form feeds, line feeds, carriage returns, tabs, vertical tabs and '"' off
// both ends.
void TrimCommandLineToken(std::string& text);
// Trailing blanks, tabs and backslashes off; the start is left alone.
void TrimArgumentValue(std::string& text);
} // namespace Bootstrapper
