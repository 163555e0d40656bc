#include "tools/httppeer/Server.h"

#include "tools/httppeer/AsciiCase.h"
#include "tools/httppeer/Connection.h"
#include "tools/httppeer/ControlJson.h"
#include "tools/httppeer/HttpDate.h"
#include "tools/httppeer/HttpLibSanitizer.h"
#include "tools/httppeer/ReplyWriter.h"
#include "tools/httppeer/Resource.h"
#include "tools/httppeer/ScriptParser.h"

#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace HttpPeer
{
namespace
{
// Used both for the loop in ServeConnection and for the library's keep-alive setting, so that the
// two agree.
constexpr std::size_t kRequestsPerConnection = 1000;
constexpr int kIdleMs = 5000; // between requests on one connection
constexpr Connection::Limits kLimits{30'000, 30'000};
// 64 MiB, or 67,108,864 bytes.
constexpr std::size_t kMaxRequestBody = std::size_t(64) << 20;
constexpr int kBacklog = 128; // the library's own is 5, too few for a whole parallel test run
constexpr std::uint64_t kDefaultWaitMs = 10'000;
constexpr std::uint64_t kMaxWaitMs = 60'000;
constexpr std::uint64_t kMaxWaitCount = 1'000'000;

// The connection this worker thread is serving: the library calls the handlers on the
// thread that runs the connection, and passes them nothing that would lead back to it.
thread_local Connection* t_connection = nullptr;

// With no '?' find returns npos, and substr then gives the whole target.
std::string_view PathOf(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

// True for /_peer, /_peer/ and all below it, but not for /_peers. Such requests are neither logged
// nor matched against scripts.
bool IsControl(std::string_view target)
{
    const std::string_view path = PathOf(target);
    return path.starts_with(kControlPrefix) || path == kControlPrefix.substr(0, kControlPrefix.size() - 1);
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return EqualsIgnoringAsciiCase(header.first, name); });
}

// The request as received. The library files the connection's addresses among the
// headers as if the client had sent them; those entries (the last of their exact name,
// with the value the library gives) are left out.
RecordedRequest Snapshot(const httplib::Request& request, const Connection& connection)
{
    std::string remoteIp, localIp;
    int remotePort = -1, localPort = -1;
    connection.get_remote_ip_and_port(remoteIp, remotePort);
    connection.get_local_ip_and_port(localIp, localPort);
    const std::pair<std::string_view, std::string> injected[] = {{"REMOTE_ADDR", remoteIp},
                                                                 {"REMOTE_PORT", std::to_string(remotePort)},
                                                                 {"LOCAL_ADDR", localIp},
                                                                 {"LOCAL_PORT", std::to_string(localPort)}};
    // Holds the addresses of the entries to leave out. Comparing addresses instead of names keeps
    // a header of the same name that the client did send.
    std::vector<const void*> skip;
    for (const auto& [name, value] : injected)
    {
        // The library's header map ignores case, so the range can also hold remote_addr; the exact
        // comparison below passes over it.
        const auto range = request.headers.equal_range(std::string(name));
        const void* last = nullptr;
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->first == name && it->second == value)
            {
                last = &*it;
            }
        }
        // Stays null when nothing matched, and null equals the address of no header.
        skip.push_back(last);
    }
    RecordedRequest record;
    record.method = request.method;
    record.target = request.target;
    record.version = request.version;
    for (const auto& header : request.headers)
    {
        if (std::find(skip.begin(), skip.end(), &header) == skip.end())
        {
            record.headers.emplace_back(header.first, header.second);
        }
    }
    return record;
}

// Empty text, signs, blanks and values over max give no result. The limit of 19 digits keeps
// std::stoull from throwing, as 9999999999999999999 still fits 64 bits.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max)
{
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text);
    return value <= max ? std::optional<std::uint64_t>(value) : std::nullopt;
}

void SetJson(httplib::Response& response, int status, const std::string& json)
{
    response.status = status;
    response.set_content(json, "application/json");
}

// One immutable reply shared by all unscripted requests. The static is initialised once even if
// several workers arrive together, and ServeResource copies it before adding headers.
std::shared_ptr<const Reply> DefaultReply()
{
    static const std::shared_ptr<const Reply> reply = []
    {
        auto serve = std::make_shared<Reply>();
        serve->body = BODY_RESOURCE;
        return serve;
    }();
    return reply;
}
} // namespace

// The state shared by the accepting thread, the workers and the owner of the Server. The listener
// comes after the scripts, the log and the stop signal it uses, so it is destroyed before them.
struct Server::Impl
{
    // Gives access to the library's protected parts: the listening socket, the handling of a
    // single request, and the hook that is called for each accepted connection.
    class Listener final : public httplib::Server
    {
    public:
        explicit Listener(Impl& impl) : m_impl(impl) {}

        int ListeningSocket() const { return svr_sock_; }

        bool ProcessRequest(Connection& connection, bool last, bool& closed)
        {
            // The callback runs once the head is parsed and before the body is read, which is what
            // lets OnHead change how the library treats the body.
            return process_request(connection, last, closed,
                                   [this](httplib::Request& request) { m_impl.OnHead(request); });
        }

    private:
        // Takes the place of the library's own keep-alive loop; ServeConnection does that work
        // with the peer's Connection as the stream.
        bool process_and_close_socket(socket_t socket) override
        {
            m_impl.ServeConnection(socket);
            return true;
        }

        Impl& m_impl;
    };

    explicit Impl(ServerOptions serverOptions) : options(std::move(serverOptions)), listener(*this) {}

    void ServeConnection(int socket);
    void OnHead(httplib::Request& request);
    void Handle(const httplib::Request& request, httplib::Response& response);
    void HandleControl(const httplib::Request& request, httplib::Response& response);
    void Serve(const httplib::Request& request, httplib::Response& response,
               const std::shared_ptr<const Reply>& reply);
    void ServeResource(const httplib::Request& request, httplib::Response& response, const Reply& reply);
    void OnWritten(const httplib::Request& request, const httplib::Response& response);
    bool Pause(std::uint32_t ms);

    const ServerOptions options;
    ScriptTable scripts;
    RequestLog log;
    // Set under stopMutex but read without it in several places, hence atomic.
    std::atomic<bool> stopping{false};
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    int port = 0;
    Listener listener;
    // Lets Start tell a loop that has not begun yet from one that has already ended.
    std::atomic<bool> listenEnded{false};
    std::thread thread;
};

// Serves one connection on a worker thread until the peer goes idle, the request limit is reached,
// a request fails, or a reply asks for the end. t_connection is valid only during this call.
void Server::Impl::ServeConnection(int socket)
{
    // Workers are reused for many connections, so each names itself only the first time.
    thread_local bool named = false;
    if (!named)
    {
        pthread_setname_np(pthread_self(), "httppeer-conn");
        named = true;
    }
    // Keeps the socket from being inherited by a program started with exec.
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    // Sends small writes at once instead of holding them back to be merged, which would blur the
    // timing of delayed and stalled replies.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Connection connection(socket, kLimits, stopping);
    t_connection = &connection;
    for (std::size_t served = 0; served < kRequestsPerConnection; ++served)
    {
        if (!connection.WaitForRequest(kIdleMs))
        {
            break;
        }
        // The Connection lives through many requests, so the snapshot and the logged mark of the
        // previous one are cleared before the next is read.
        connection.pending = {};
        connection.logged = false;
        bool closed = false;
        bool ok = false;
        try
        {
            // The second argument is true for the last request allowed, the one with served at
            // 999, so the library can announce the close.
            ok = listener.ProcessRequest(connection, served + 1 == kRequestsPerConnection, closed);
        }
        catch (const std::exception& e)
        {
            // The library lets a few parse failures escape; the connection ends, the peer goes on.
            if (options.verbose)
            {
                std::fprintf(stderr, "httppeer: request failed: %s\n", e.what());
            }
        }
        // After an exception ok is still false, so that case ends here as well.
        if (!ok || closed || connection.Discarding() || connection.closeAfterReply)
        {
            break;
        }
    }
    // The Connection is a local about to be destroyed, while the thread lives on and may serve
    // another.
    t_connection = nullptr;
}

// Runs between the head and the body of a request. The snapshot has to come first, since the lines
// after it change the headers that the record must show as received.
void Server::Impl::OnHead(httplib::Request& request)
{
    t_connection->pending = Snapshot(request, *t_connection);
    // What the library would act on, now that the record has it: the peer answers Range
    // itself, sends every body byte for byte, uncompressed, and takes request bodies as
    // bytes (the library would parse forms and multipart bodies, and refuse forms over 8 KiB).
    request.ranges.clear();
    request.headers.erase("Accept-Encoding");
    request.headers.erase("Content-Type");
}

// Called by the library for each routed request once its body is read. Control requests branch off
// first; the rest are logged, then answered by a script or by the default reply.
void Server::Impl::Handle(const httplib::Request& request, httplib::Response& response)
{
    Connection& connection = *t_connection;
    // Tells OnWritten that this request has been dealt with. It is set for control requests too.
    connection.logged = true;
    if (IsControl(request.target))
    {
        HandleControl(request, response);
        return;
    }
    RecordedRequest record = std::move(connection.pending);
    record.body = request.body;
    // Logged before the reply is chosen, so a test waiting in WaitFor sees the request even while
    // its reply is delayed or when its connection is dropped.
    log.Add(std::move(record));
    // Scripts are asked before the method is checked, so a scripted path answers whatever method
    // is routed here. Only unscripted paths are limited to GET and HEAD.
    if (std::shared_ptr<const Reply> reply = scripts.Take(request.target))
    {
        Serve(request, response, reply);
        return;
    }
    if (request.method != "GET" && request.method != "HEAD")
    {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("only GET and HEAD are served unscripted\n", "text/plain");
        return;
    }
    Serve(request, response, DefaultReply());
}

// Applies the delay, then a drop, and only then picks a body. The order lets a script hold a
// connection for a while before it drops it.
void Server::Impl::Serve(const httplib::Request& request, httplib::Response& response,
                         const std::shared_ptr<const Reply>& reply)
{
    // Pause returns false when the peer stops during the delay; the connection is then given up
    // without a reply.
    if (reply->delayMs != 0 && !Pause(reply->delayMs))
    {
        t_connection->Discard(false);
        return;
    }
    if (reply->drop != DROP_NONE)
    {
        t_connection->Discard(reply->drop == DROP_RESET);
        if (options.verbose)
        {
            std::fprintf(stderr, "httppeer: %s %s -> %s\n", request.method.c_str(), request.target.c_str(),
                         reply->drop == DROP_RESET ? "reset" : "dropped");
        }
        return;
    }
    std::optional<Body> body;
    switch (reply->body)
    {
    case BODY_NONE:
        break;
    case BODY_BYTES:
        // This shared_ptr points at the bytes but shares ownership of the whole reply. Nothing is
        // copied, and the bytes outlive the script if it expires or is replaced while they are
        // being sent.
        body = Body::Bytes(std::shared_ptr<const std::string>(reply, &reply->bytes));
        break;
    case BODY_GENERATED:
        body = Body::Generated(reply->generatedSize);
        break;
    case BODY_RESOURCE:
        ServeResource(request, response, *reply);
        return;
    }
    WriteReply(request, response, *reply, body, reply->ranges,
               [this](std::uint32_t ms) { return Pause(ms); });
}

// Looks up the decoded path, while scripts are matched against the target as received. The delay
// has already been applied by Serve.
void Server::Impl::ServeResource(const httplib::Request& request, httplib::Response& response,
                                 const Reply& reply)
{
    const auto pause = [this](std::uint32_t ms) { return Pause(ms); };
    Resource resource = FindResource(options.root, request.path);
    if (resource.status != 200)
    {
        // A fresh reply, so the script's own status, headers, stall and truncation do not apply
        // when the resource cannot be served.
        Reply failure;
        failure.status = resource.status;
        failure.headers.emplace_back("Content-Type", "text/plain");
        auto text =
            std::make_shared<const std::string>(resource.status == 404 ? "not found\n" : "forbidden\n");
        WriteReply(request, response, failure, Body::Bytes(std::move(text)), false, pause);
        return;
    }
    // The reply is shared between requests and threads, so headers are added to a copy. Headers
    // given by the script win over the ones added here.
    Reply local = reply;
    if (!HasHeader(local.headers, "Accept-Ranges"))
    {
        local.headers.emplace_back("Accept-Ranges", "bytes");
    }
    // Generated content has no modification time, so it gets no Last-Modified and is never
    // answered with 304.
    if (resource.isFile)
    {
        if (!HasHeader(local.headers, "Last-Modified"))
        {
            local.headers.emplace_back("Last-Modified", FormatHttpDate(resource.modified));
        }
        const std::optional<std::time_t> since =
            request.has_header("If-Modified-Since")
                ? ParseHttpDate(request.get_header_value("If-Modified-Since"))
                : std::nullopt;
        // Equal times count as unchanged: a file modified at 1000 gives 304 for a date of 1000 or
        // later and the full body for 999. A scripted status other than 200 is left alone.
        if (local.status == 200 && since && resource.modified <= *since)
        {
            local.status = 304;
            WriteReply(request, response, local, std::nullopt, false, pause);
            return;
        }
    }
    WriteReply(request, response, local, resource.body, !reply.ignoreRange, pause);
}

// Runs on a worker like any other request and answers in JSON. Each path checks its method first
// and gives 405 for a wrong one; an unknown path gives 404.
void Server::Impl::HandleControl(const httplib::Request& request, httplib::Response& response)
{
    const std::string_view path = PathOf(request.target);
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    // When the parameter is absent this is empty, and an empty prefix matches every request and
    // script.
    const std::string prefix = request.get_param_value("prefix");
    if (path == "/_peer/requests")
    {
        if (!get)
        {
            SetJson(response, 405, ErrorJson("use GET"));
            return;
        }
        // No result here means the parameter was given but is not a valid count. An absent one
        // takes its default: 0 for min, and 10,000 ms for the wait.
        const std::optional<std::uint64_t> count =
            request.has_param("min") ? ParseCount(request.get_param_value("min"), kMaxWaitCount) : 0;
        const std::optional<std::uint64_t> waitMs =
            request.has_param("timeoutMs") ? ParseCount(request.get_param_value("timeoutMs"), kMaxWaitMs)
                                           : kDefaultWaitMs;
        if (!count || !waitMs)
        {
            SetJson(response, 400,
                    ErrorJson("min and timeoutMs are whole numbers (timeoutMs at most " +
                              std::to_string(kMaxWaitMs) + ")"));
            return;
        }
        // With min at 0 the answer comes at once. Otherwise the worker is held until enough
        // requests match, the time is up or the peer stops, and the status is 200 in each case, so
        // the client has to count what it got.
        const std::vector<RecordedRequest> selected =
            *count == 0
                ? log.Select(prefix)
                : log.WaitFor(prefix, static_cast<std::size_t>(*count), std::chrono::milliseconds(*waitMs));
        SetJson(response, 200, RequestsJson(selected));
        return;
    }
    if (path == "/_peer/script")
    {
        if (!post)
        {
            SetJson(response, 405, ErrorJson("use POST"));
            return;
        }
        Script script;
        std::string error;
        // The table is touched only after the whole script has parsed, so a faulty one leaves the
        // earlier script of that path in force.
        if (!ParseScript(request.body, script, error))
        {
            SetJson(response, 400, ErrorJson(error));
            return;
        }
        scripts.Set(std::move(script));
        SetJson(response, 200, "{\"ok\":true}");
        return;
    }
    if (path == "/_peer/reset")
    {
        if (!post)
        {
            SetJson(response, 405, ErrorJson("use POST"));
            return;
        }
        const std::size_t removedScripts = scripts.Remove(prefix);
        const std::size_t removedRequests = log.Remove(prefix);
        SetJson(response, 200, RemovedJson(removedScripts, removedRequests));
        return;
    }
    if (path == "/_peer/status")
    {
        if (!get)
        {
            SetJson(response, 405, ErrorJson("use GET"));
            return;
        }
        SetJson(response, 200, StatusJson(port, options.root, log.Size(), scripts.Size()));
        return;
    }
    SetJson(response, 404, ErrorJson("no such control path: " + std::string(path)));
}

// The library's logger hook, called on the same worker after a reply. Discarded connections are
// passed over, as no reply was sent on them.
void Server::Impl::OnWritten(const httplib::Request& request, const httplib::Response& response)
{
    Connection* connection = t_connection;
    if (!connection || connection->Discarding())
    {
        return;
    }
    // Handle marks what it has seen, so this catches only requests that never got that far, and
    // none is recorded twice.
    if (!connection->logged && !IsControl(request.target))
    {
        // Refused by the library before routing (a malformed request, an unparsable Range,
        // an oversized body): recorded all the same.
        RecordedRequest record = Snapshot(request, *connection);
        record.body = request.body;
        log.Add(std::move(record));
        connection->logged = true;
        // Read by ServeConnection, which then ends the connection instead of waiting for another
        // request on it.
        connection->closeAfterReply = true;
    }
    if (options.verbose)
    {
        std::fprintf(stderr, "httppeer: %s %s -> %d\n", request.method.c_str(), request.target.c_str(),
                     response.status);
    }
}

// Returns early when Stop signals, so a long delay does not hold up the shutdown. For 0 it takes
// no lock and only reports the state.
bool Server::Impl::Pause(std::uint32_t ms)
{
    if (ms == 0)
    {
        return !stopping.load();
    }
    std::unique_lock<std::mutex> lock(stopMutex);
    return !stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

Server::Server(ServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Server::~Server()
{
    Stop();
}

// Can succeed only once per Server. It returns true when the library's loop is running, so
// requests and Stop both work from then on.
bool Server::Start(std::string& error)
{
    Impl& impl = *m_impl;
    // Once stopped, a peer cannot be started again. A failed bind leaves no thread behind, so
    // Start may be called again after it.
    if (impl.thread.joinable() || impl.stopping)
    {
        error = "the peer was started before";
        return false;
    }
    if (impl.options.port < 0 || impl.options.port > 65535)
    {
        error = "port " + std::to_string(impl.options.port) + " is out of range";
        return false;
    }
    Impl::Listener& listener = impl.listener;
    // At least one worker, as a pool of 0 threads would accept connections and serve none.
    const std::size_t threads = std::max<std::size_t>(1, impl.options.threads);
    // The library owns the pool that this returns and deletes it when its loop ends.
    listener.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // The library's default sets SO_REUSEPORT, which would let a second peer share a fixed port.
    listener.set_socket_options(
        [](socket_t socket)
        {
            const int on = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            // Keeps the port from staying occupied by a child program that would inherit the
            // socket.
            fcntl(socket, F_SETFD, FD_CLOEXEC);
        });
    listener.set_keep_alive_max_count(kRequestsPerConnection);
    listener.set_keep_alive_timeout(kIdleMs / 1000);
    listener.set_payload_max_length(kMaxRequestBody);
    listener.set_logger([&impl](const httplib::Request& request, const httplib::Response& response)
                        { impl.OnWritten(request, response); });
    const auto handler = [&impl](const httplib::Request& request, httplib::Response& response)
    { impl.Handle(request, response); };
    // One handler takes every path, so routing is left to Handle. The library passes HEAD requests
    // to the Get handlers.
    listener.Get(".*", handler);
    listener.Post(".*", handler);
    listener.Put(".*", handler);
    listener.Patch(".*", handler);
    listener.Delete(".*", handler);
    listener.Options(".*", handler);

    // Cleared so that the message below shows an error of this bind and not a leftover from an
    // earlier call.
    errno = 0;
    // Port 0 lets the system choose a free port, and the chosen number is returned. A fixed port
    // gives itself on success and -1 on failure.
    const int port = impl.options.port == 0 ? listener.bind_to_any_port("127.0.0.1")
                     : listener.bind_to_port("127.0.0.1", impl.options.port) ? impl.options.port
                                                                             : -1;
    if (port <= 0)
    {
        error = "cannot listen on 127.0.0.1:" + std::to_string(impl.options.port) +
                (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    // Binding through the library already made the socket listen; on Linux a second call replaces
    // the backlog with the larger one.
    listen(listener.ListeningSocket(), kBacklog);
    // Stored before the thread starts, so the workers that report it in the status see the final
    // value.
    impl.port = port;
    impl.thread = std::thread(
        [&impl]
        {
            // With its 15 characters the name just fits the Linux limit of 16 bytes including the
            // NUL.
            pthread_setname_np(pthread_self(), "httppeer-accept");
            impl.listener.listen_after_bind();
            impl.listenEnded = true;
        });
    // Stop works only once the library's loop runs.
    while (!listener.is_running() && !impl.listenEnded)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!listener.is_running())
    {
        // The thread has to be joined here, since destroying a joinable std::thread ends the
        // program.
        impl.thread.join();
        error = "the server library stopped at once";
        return false;
    }
    return true;
}

int Server::Port() const
{
    return m_impl->port;
}

// Only the first call does the work, so the destructor may follow an explicit Stop. It also works
// on a peer that was never started, where there is no thread to join.
void Server::Stop()
{
    Impl& impl = *m_impl;
    {
        std::lock_guard<std::mutex> lock(impl.stopMutex);
        if (impl.stopping)
        {
            return;
        }
        // Set under the mutex that Pause waits with; otherwise the change could fall between its
        // check and its wait, and the signal would be missed.
        impl.stopping = true;
    }
    impl.stopSignal.notify_all();
    // Ends the waits in WaitFor. This and the signal above come before the join, because the
    // accepting thread ends only after its workers have finished.
    impl.log.Close();
    if (impl.thread.joinable())
    {
        impl.listener.stop();
        impl.thread.join();
    }
}

ScriptTable& Server::Scripts()
{
    return m_impl->scripts;
}

RequestLog& Server::Requests()
{
    return m_impl->log;
}
} // namespace HttpPeer
