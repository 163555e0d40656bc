// Download locations split into servers and a path, and the server list they fill: the
// split is compared with the documented rule in plain string code, the list keeps one
// entry per url, StripServerPrefix finds the first listed url inside a text, and a
// sort keeps every server.
#include "core/net/MultiServerURL.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
std::vector<std::string> Urls(URL::ServerList* list)
{
    URL::ServerListLock lock(list);
    std::vector<std::string> urls;
    for (const URL::ServerList::Server& server : list->Servers())
    {
        urls.push_back(server.url);
    }
    return urls;
}

void AddUnique(std::vector<std::string>& list, const std::string& url)
{
    if (std::find(list.begin(), list.end(), url) == list.end())
    {
        list.push_back(url);
    }
}

// The one-server split: the url up to and including its last "/" and the rest.
void OneServer(const std::string& url, std::vector<std::string>& servers, std::string& path)
{
    const std::size_t slash = url.rfind('/');
    AddUnique(servers, slash == std::string::npos ? url : url.substr(0, slash + 1));
    path = slash == std::string::npos ? "" : url.substr(slash + 1);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces(1);
    for (const char c : text)
    {
        if (c == separator)
        {
            pieces.emplace_back();
        }
        else
        {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const std::string url = input.Field();
    const std::string prefixes = input.Field();
    const std::string probe = input.Field();

    {
        const URL::MultiServerURL single(url.c_str());
        std::vector<std::string> servers;
        std::string path;
        OneServer(url, servers, path);
        FUZZ_CHECK(single.Url() == url && single.Path() == path && Urls(single.Servers()) == servers);
    }

    // Several servers: the first prefix (in list order) found in the url decides; the
    // text before it is the base of every server. None found after the url's start:
    // the one-server split.
    const URL::MultiServerURL multi(url.c_str(), prefixes.c_str());
    std::vector<std::string> servers;
    std::string path;
    const std::vector<std::string> pieces = Split(prefixes, '|');
    std::size_t at = std::string::npos;
    std::string found;
    for (const std::string& piece : pieces)
    {
        at = piece.size() <= url.size() ? url.find(piece) : std::string::npos;
        if (at != std::string::npos)
        {
            found = piece;
            break;
        }
    }
    if (at == std::string::npos || at == 0)
    {
        OneServer(url, servers, path);
    }
    else
    {
        path = url.substr(at + found.size());
        for (const std::string& piece : pieces)
        {
            AddUnique(servers, url.substr(0, at) + piece);
        }
    }
    FUZZ_CHECK(multi.Url() == url && multi.Path() == path && Urls(multi.Servers()) == servers);

    // The list: the first listed url found inside a text is stripped with what precedes it.
    URL::ServerList* list = multi.Servers();
    const char* stripped = list->StripServerPrefix(probe.c_str());
    const char* expected = probe.c_str();
    for (const std::string& server : servers)
    {
        const std::size_t where = probe.find(server);
        if (where != std::string::npos)
        {
            expected = probe.c_str() + where + server.size();
            break;
        }
    }
    FUZZ_CHECK(stripped == expected);

    // Adding a known url changes nothing; sorting keeps every server once.
    list->AddServer(probe.c_str());
    AddUnique(servers, probe);
    list->Sort();
    std::vector<std::string> sorted = Urls(list);
    std::sort(sorted.begin(), sorted.end());
    std::sort(servers.begin(), servers.end());
    FUZZ_CHECK(sorted == servers);
    {
        URL::ServerListLock lock(list);
        for (const URL::ServerList::Server& server : list->Servers())
        {
            FUZZ_CHECK(server.weight >= 0 && server.weight < 100);
            FUZZ_CHECK(URL::ServerScore(list->MaxThroughput(), list->TimeoutMs(), server) == 146.41);
        }
    }
    return 0;
}
