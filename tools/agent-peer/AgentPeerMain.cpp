// halvorne-agent-peer: a stand-in for the local Agent (README.md).
#include "tools/agent-peer/PeerHandler.h"
#include "tools/agent-peer/PipeServer.h"
#include "tools/httppeer/HttpLibSanitizer.h"
#include "tools/parentwatch/ParentWatch.h"

#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <thread>

namespace
{
// Set by the signal handler and polled by main. The handler does nothing else, since locks,
// allocation and stream output are not allowed there.
std::atomic<bool> g_signalled{false};

void OnSignal(int)
{
    g_signalled = true;
}

// "<bundle without extension>.dat", written through a temporary name.
bool WritePortFile(const std::string& bundle, int port)
{
    std::string path = bundle;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts as an extension only after the last slash: /a/Agent.app gives /a/Agent.dat, and
    // /a.b/Agent gives /a.b/Agent.dat.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    {
        path.erase(dot);
    }
    path += ".dat";
    // The temporary file lies in the same folder, so rename swaps it in at one stroke and a reader
    // finds the old port file or the new one.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << "\n";
        if (!out)
        {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Turns one scripted reply into an HTTP response. The delay comes first, then the special bodies
// are tried in the order drop, trickle, large, and the first one set wins; a plain body is what
// remains. The body providers run after this function has returned, so they copy what they need
// from reply and hold only handler by reference, which main keeps alive longer than the server.
void Answer(const AgentPeer::Handler& handler, const AgentPeer::Reply& reply, httplib::Response& response)
{
    // A hold that is cut short gives 503, so a waiting client is answered when the peer stops.
    if (reply.delayMs > 0 && !handler.Hold(reply.delayMs))
    {
        response.status = 503;
        return;
    }
    response.status = reply.status;
    if (!reply.location.empty())
    {
        response.set_header("Location", reply.location);
    }
    if (reply.drop)
    {
        // Headers go out, then the connection closes before the promised body.
        response.set_content_provider(
            reply.body.size() + 16, "application/json",
            [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (reply.trickleMs > 0)
    {
        // The whole length is promised at once; the bytes come one at a time.
        const std::string body = AgentPeer::BodyOf(reply);
        const unsigned pause = reply.trickleMs;
        response.set_content_provider(
            body.size(), "application/json",
            [body, pause, &handler](size_t offset, size_t, httplib::DataSink& sink) {
                // Each call sends one byte after one pause, so ten bytes at 50 ms take about half
                // a second.
                if (offset >= body.size() || !handler.Hold(pause))
                {
                    return false;
                }
                return sink.write(body.data() + offset, 1);
            });
        return;
    }
    if (reply.bodySize > 0)
    {
        // Written in pieces as the client takes them, never held whole.
        const std::uint64_t total = reply.bodySize;
        response.set_content_provider(
            static_cast<size_t>(total), "application/json",
            [total, &handler](size_t offset, size_t length, httplib::DataSink& sink) {
                static const std::string blanks(65536, ' ');
                if (handler.Stopping())
                {
                    return false;
                }
                // With a total of 100000 the first call writes the opening brace, the next 65536
                // blanks, and the last, at offset 65537, 34462 blanks and the closing brace. The
                // body stays valid JSON of exactly the promised length.
                const size_t piece = std::min<size_t>(length, blanks.size());
                if (offset == 0)
                {
                    return sink.write("{", 1);
                }
                if (offset + piece >= total)
                {
                    const size_t rest = static_cast<size_t>(total - offset);
                    return sink.write(blanks.data(), rest - 1) && sink.write("}", 1);
                }
                return sink.write(blanks.data(), piece);
            });
        return;
    }
    response.set_content(reply.body, "application/json");
}
} // namespace

// Reads the options, loads the scripts, binds the port, opens the pipes and only then writes the
// port file, so whoever finds that file finds the peer's ways in already set up. It then waits for
// a signal or for the handler to stop. Wrong usage or an unusable script file gives 2, a failure
// to listen or to publish gives 1.
int main(int argc, char** argv)
{
    AgentPeer::Settings settings;
    int port = 0;
    pid_t parent = 0; // the test this peer ends with
    std::string scriptFile; // scripts in force from the start
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--bundle" && hasValue)
        {
            settings.bundlePath = argv[++i];
        }
        else if (argument == "--client" && hasValue)
        {
            settings.clientPath = argv[++i];
        }
        else if (argument == "--port" && hasValue)
        {
            port = std::atoi(argv[++i]);
        }
        else if (argument == "--version" && hasValue)
        {
            settings.version = argv[++i];
        }
        else if (argument == "--script" && hasValue)
        {
            scriptFile = argv[++i];
        }
        else if (argument == "--log" && hasValue)
        {
            settings.logPath = argv[++i];
        }
        else if (argument == "--installed")
        {
            settings.installed = true;
        }
        else if (argument == ParentWatch::kOption && hasValue && ParentWatch::ParsePid(argv[i + 1], parent))
        {
            // ParsePid has already stored the value, so it is only stepped over here. A value it
            // refuses leaves the option to the branch below, among the client's arguments.
            ++i;
        }
        else
        {
            // What the client passed: its one argument text (split at line feeds or not).
            std::size_t start = 0;
            // An argument of --session=abc, a line feed and --x gives two entries and sets the
            // session to abc; empty pieces between line feeds are dropped.
            for (;;)
            {
                const std::size_t end = argument.find('\n', start);
                const std::string piece = argument.substr(start, end == std::string::npos ? end : end - start);
                if (piece.rfind("--session=", 0) == 0)
                {
                    settings.session = piece.substr(10);
                }
                if (!piece.empty())
                {
                    settings.arguments.push_back(piece);
                }
                if (end == std::string::npos)
                {
                    break;
                }
                start = end + 1;
            }
        }
    }
    if (settings.bundlePath.empty())
    {
        std::cerr << "usage: halvorne-agent-peer --bundle <Agent.app> [--client <program>] [--port <n>] [--parent-pid <pid>]"
                     " [--script <file>] [--log <file>] [--installed]\n";
        return 2;
    }
    if (parent > 0)
    {
        ParentWatch::EndWithProcess(parent);
    }
    signal(SIGCHLD, SIG_IGN); // the client stubs it starts are reaped by the system
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    AgentPeer::Handler handler(settings);
    if (!scriptFile.empty())
    {
        std::ifstream in(scriptFile);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
        {
            std::cerr << "halvorne-agent-peer: cannot read " << scriptFile << "\n";
            return 2;
        }
        if (!handler.ScriptAll(text))
        {
            std::cerr << "halvorne-agent-peer: " << scriptFile << " holds no list of scripts\n";
            return 2;
        }
    }
    httplib::Server server;
    // An idle kept-alive connection holds up the stop for this long: the client under
    // test keeps its connection for the life of its process.
    server.set_keep_alive_timeout(1);
    // The peer's own paths are registered before the catch-all patterns because httplib takes the
    // first handler that matches.
    server.Post("/_peer/script", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = handler.Script(request.body) ? 200 : 400;
        response.set_content("{}", "application/json");
    });
    server.Get("/_peer/requests", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(handler.RequestsJson(), "application/json");
    });
    server.Get("/_peer/arguments", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(handler.ArgumentsJson(), "application/json");
    });
    const auto serve = [&](const httplib::Request& request, httplib::Response& response) {
        AgentPeer::Request incoming;
        incoming.transport = "http";
        incoming.method = request.method;
        // target keeps the query string, which httplib's path leaves off.
        incoming.path = request.target;
        for (const auto& [name, value] : request.headers)
        {
            incoming.headers[name] = value;
        }
        incoming.body = request.body;
        Answer(handler, handler.Handle(incoming), response);
    };
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Delete(".*", serve);
    server.Put(".*", serve);

    // Port 0 asks the system for a free port; a chosen port that is taken gives -1.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
    {
        std::cerr << "halvorne-agent-peer: cannot listen\n";
        return 1;
    }
    // One pipe name carries the port, as in Agent.app.5000.pipe, so the port must be bound first.
    AgentPeer::PipeServer pipes(handler, {settings.bundlePath + "." + std::to_string(bound) + ".pipe",
                                          settings.bundlePath + ".pipe"});
    if (!pipes.Start() || !WritePortFile(settings.bundlePath, bound))
    {
        std::cerr << "halvorne-agent-peer: cannot open its pipes or write its port file\n";
        return 1;
    }
    std::thread listener([&] { server.listen_after_bind(); });
    // endl flushes, so a parent reading the output through a pipe sees the port at once.
    std::cout << "port=" << bound << std::endl;
    while (!g_signalled && !handler.Stopping())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Replies still held end now, so the stop does not wait for them.
    handler.RequestStop();
    // A goodbye's reply goes out before the peer leaves.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stopping the server makes listen_after_bind return, so the join can finish; the pipes stop
    // last, while handler still exists.
    server.stop();
    listener.join();
    pipes.Stop();
    return 0;
}
