// Archive entry names as the extractor joins them to its destination: any bytes give a
// refusal or a path, and both agree with the rule in plain code: refused when empty,
// absolute ('/' or '\' first), holding a NUL or a ".." component ('/' and '\' both
// separators), or when the joined path does not fit; otherwise the destination, one '/',
// and the name with '/' separators, its first component carrying ".temp" in the
// temporary form. No accepted path has a ".." component.
#include "bootstrap/extractor/Extractor.h"

#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <string>

namespace
{
bool Refused(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos)
    {
        return true;
    }
    std::string component;
    for (std::size_t i = 0; i <= name.size(); ++i)
    {
        if (i == name.size() || name[i] == '/' || name[i] == '\\')
        {
            if (component == "..")
            {
                return true;
            }
            component.clear();
        }
        else
        {
            component += name[i];
        }
    }
    return false;
}

bool HasDotDotComponent(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0)
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halvorne::Fuzz::Input input(data, size);
    static const char* const kDestinations[] = {"/dest", "/dest/", "/a/much/deeper/destination/folder"};
    const std::string destination = kDestinations[input.Below(3)];
    const std::string name = input.Rest();
    const Bootstrapper::Extractor extractor(0, destination, nullptr);

    std::string base = destination;
    if (base.back() != '/')
    {
        base += '/';
    }
    std::string posix = name;
    for (char& c : posix)
    {
        c = c == '\\' ? '/' : c;
    }
    std::string temp = posix;
    const std::size_t separator = temp.find('/');
    temp.insert(separator == std::string::npos ? temp.size() : separator, ".temp");

    const bool refused = Refused(name);
    const std::string finalPath = extractor.MakeFinalPath(name);
    const std::string expectedFinal = refused || base.size() + posix.size() >= Bootstrapper::kExtractPathBytes
                                          ? std::string()
                                          : base + posix;
    if (finalPath != expectedFinal)
    {
        Halvorne::Fuzz::Fail("final path", __FILE__, __LINE__);
    }
    const std::string tempPath = extractor.MakeTempPath(name);
    const std::string expectedTemp =
        refused || base.size() + temp.size() >= Bootstrapper::kExtractPathBytes ? std::string() : base + temp;
    if (tempPath != expectedTemp)
    {
        Halvorne::Fuzz::Fail("temporary path", __FILE__, __LINE__);
    }
    for (const std::string* path : {&finalPath, &tempPath})
    {
        if (!path->empty() && (path->compare(0, base.size(), base) != 0 || HasDotDotComponent(*path)))
        {
            Halvorne::Fuzz::Fail("inside the destination", __FILE__, __LINE__);
        }
    }
    return 0;
}
