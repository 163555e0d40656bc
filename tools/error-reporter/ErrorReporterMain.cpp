// halvorne-error-reporter: the stand-in for the error-reporter application (README.md).
#include "tools/error-reporter/ReportCheck.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The trailing space belongs to the prefix because flag and path arrive as one argument:
// "-attachment /tmp/a.log" yields "/tmp/a.log", while a bare "-attachment" is refused as
// unexpected.
constexpr const char* kAttachmentPrefix = "-attachment ";

// The folder that holds the bundle: <beside>/Halvorne Error.app/Contents/MacOS/<program>.
fs::path BesideBundle()
{
    // The kernel's link gives the program's real location whatever argv[0] or the working
    // directory says; the working directory serves only when the link cannot be read.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
    {
        return fs::current_path();
    }
    // Each parent_path drops one level: the program's name, MacOS, Contents, then the bundle
    // itself.
    return program.parent_path().parent_path().parent_path().parent_path();
}

bool ReadWhole(const fs::path& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    // Reaching the end of the file counts as success. An empty file succeeds too, with empty text,
    // which CheckReport then refuses.
    return static_cast<bool>(in) || in.eof();
}

// One line in the log beside the bundle, then on the standard output: whoever sees the
// line there finds it in the log already.
void Tell(const fs::path& beside, const std::string& line)
{
    {
        // The inner scope closes the log, which flushes the line to it, before printf runs. The
        // fflush below matters when standard output is a pipe, since it is then fully buffered.
        std::ofstream log(beside / "Halvorne Error.log", std::ios::app);
        log << line << "\n";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Copies through a temporary name, so a reader of Reports sees only whole files.
bool File(const fs::path& from, const fs::path& folder)
{
    std::error_code error;
    const fs::path target = folder / from.filename();
    const fs::path temporary = folder / (".part-" + from.filename().string());
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
    if (!error)
    {
        // Both names lie in the same folder, so the rename stays on one filesystem and replaces a
        // file already filed under that name in one step.
        fs::rename(temporary, target, error);
    }
    return !error;
}
} // namespace

int main(int argc, char** argv)
{
    std::string report;
    bool simple = false;
    std::vector<fs::path> attachments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "-simple")
        {
            simple = true;
        }
        else if (argument.rfind(kAttachmentPrefix, 0) == 0 && argument.size() > std::char_traits<char>::length(kAttachmentPrefix))
        {
            attachments.emplace_back(argument.substr(std::char_traits<char>::length(kAttachmentPrefix)));
        }
        else if (report.empty() && !argument.empty() && argument[0] != '-')
        {
            // Only the first bare argument becomes the report; a second one, an empty one or an
            // unknown flag ends the run with status 2.
            report = argument;
        }
        else
        {
            std::fprintf(stderr, "halvorne-error-reporter: unexpected argument \"%s\"\n", argument.c_str());
            return 2;
        }
    }
    if (report.empty() || !simple)
    {
        std::fprintf(stderr, "usage: \"Halvorne Error\" <report> -simple [\"-attachment <path>\"...]\n");
        return 2;
    }
    const fs::path beside = BesideBundle();
    std::string text;
    if (!ReadWhole(report, &text))
    {
        Tell(beside, "Halvorne Error: refused \"" + report + "\": it cannot be read");
        return 1;
    }
    const ErrorReporter::ReportCheck check = ErrorReporter::CheckReport(text);
    if (!check.whole)
    {
        Tell(beside, "Halvorne Error: refused \"" + report + "\": " + check.fault);
        return 1;
    }
    const fs::path folder = beside / "Reports";
    std::error_code error;
    // A folder that already exists is no error here, so later runs add to the same Reports.
    fs::create_directories(folder, error);
    if (error || !File(report, folder))
    {
        Tell(beside, "Halvorne Error: refused \"" + report + "\": it cannot be filed in " + folder.string());
        return 1;
    }
    // The report is in place before its attachments are tried; the first attachment that fails
    // ends the run with status 1.
    for (const fs::path& attachment : attachments)
    {
        if (!File(attachment, folder))
        {
            Tell(beside, "Halvorne Error: refused \"" + report + "\": the attachment " + attachment.string() +
                             " cannot be filed");
            return 1;
        }
    }
    Tell(beside, "Halvorne Error: filed \"" + fs::path(report).filename().string() + "\" (" + check.type + ", " +
                     std::to_string(attachments.size()) + " attachments)");
    return 0;
}
