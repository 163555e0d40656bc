#pragma once
// The program's own argument list, read from /proc/self/cmdline, without the arguments
// of the form "-psn_..." (the desktop platform's process serial number, which a launcher
// there may add). Arguments always arrive through the argument vector here, so no
// launch-argument file is read.

#include <string>
#include <vector>

namespace Halvorne::Process
{
class Arguments
{
public:
    // The running program's arguments, its own path first.
    Arguments();
    // The same filtering of a given list.
    explicit Arguments(const std::vector<std::string>& arguments);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    // The pointers stay valid: they point into storage that moves along.
    Arguments(Arguments&&) noexcept = default;
    Arguments& operator=(Arguments&&) noexcept = default;

    [[nodiscard]] int Count() const { return static_cast<int>(m_list.size()) - 1; }
    // Count() pointers followed by a null, as a program's argv.
    [[nodiscard]] char** Argv() { return m_list.data(); }
    [[nodiscard]] const char* operator[](int index) const { return m_list[static_cast<std::size_t>(index)]; }

private:
    void Build(const std::vector<std::string>& arguments);

    std::vector<char*> m_list{nullptr}; // into m_text, then a null
    std::vector<char> m_text;           // every argument with its terminator
};

// Whether an argument is the platform's process serial number ("-psn_" and more).
[[nodiscard]] bool IsProcessSerialArgument(const char* argument);
} // namespace Halvorne::Process
