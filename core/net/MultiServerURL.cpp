// Splitting a download location into servers and a path.
#include "core/net/MultiServerURL.h"

#include <vector>

namespace Halvorne::URL
{
namespace
{
// Splits a download URL into servers and the path relative to them. Each constructor starts with a
// list on which NewList has taken one reference, and the destructor gives that reference back.
// SplitAtLastSlash adds a single server; the prefix constructor adds one per prefix and uses
// SplitAtLastSlash when it gets no base text.
ServerList* NewList()
{
    ServerList* list = new ServerList;
    Halvorne::Lock::RefCounted::AddRef(list);
    return list;
}

// Every piece between "|" characters, empty ones included.
std::vector<std::string> SplitPrefixes(const char* text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = text; *p != '\0'; ++p)
    {
        if (*p == '|')
        {
            pieces.push_back(std::move(piece));
            // A moved-from string has no specified content, so it is emptied before the next
            // piece.
            piece.clear();
        }
        else
        {
            piece.push_back(*p);
        }
    }
    // The last piece has no bar after it. Empty text therefore still gives one empty piece, and
    // "a||b" gives "a", "" and "b".
    pieces.push_back(std::move(piece));
    return pieces;
}
} // namespace

void SplitAtLastSlash(const char* url, std::string& path, ServerList* servers)
{
    if (url == nullptr)
    {
        return;
    }
    const std::string text(url);
    const size_t slash = text.rfind('/');
    std::string server;
    if (slash == std::string::npos)
    {
        server = text;
    }
    else
    {
        path = text.substr(slash + 1);
        server = text.substr(0, slash + 1);
    }
    if (servers != nullptr)
    {
        servers->AddServer(server.c_str());
    }
}

MultiServerURL::MultiServerURL(const char* url) : m_url(url != nullptr ? url : ""), m_servers(NewList())
{
    SplitAtLastSlash(m_url.c_str(), m_path, m_servers);
}

MultiServerURL::MultiServerURL(const char* url, const char* serverPrefixes)
    : m_url(url != nullptr ? url : ""), m_servers(NewList())
{
    const std::vector<std::string> prefixes = SplitPrefixes(serverPrefixes != nullptr ? serverPrefixes : "");
    std::string base;
    for (const std::string& prefix : prefixes)
    {
        if (prefix.size() > m_url.size())
        {
            continue;
        }
        const size_t at = m_url.find(prefix);
        if (at != std::string::npos)
        {
            m_path = m_url.substr(at + prefix.size());
            base = m_url.substr(0, at);
            break;
        }
    }
    if (base.empty())
    {
        // The one-server split, as if no prefix had been given: a prefix found at the
        // very start leaves no path of its own behind.
        m_path.clear();
        SplitAtLastSlash(m_url.c_str(), m_path, m_servers);
        return;
    }
    for (const std::string& prefix : prefixes)
    {
        m_servers->AddServer((base + prefix).c_str());
    }
}

MultiServerURL::~MultiServerURL()
{
    Halvorne::Lock::RefCounted::Release(m_servers);
}
} // namespace Halvorne::URL
