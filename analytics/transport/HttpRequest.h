#pragma once
// The small HTTP request and response the analytics sinks fill and the "Analytics"
// thread sends.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qva::analytics::http
{
class Response
{
public:
    virtual ~Response() = default;
    // The HTTP status of the transfer; 0 when no response arrived.
    [[nodiscard]] virtual int GetResultCode() const = 0;
};

using ResponseCallback = std::function<void(const std::shared_ptr<const Response>&)>;

class Request
{
public:
    virtual ~Request() = default;
    virtual void Prepare() = 0;
    virtual void DisableRedirects() = 0;
    // Keeps the first value of a name.
    virtual void AddHeader(const std::string& name, const std::string& value) = 0;
    // Copies the bytes (replacing an earlier body) and adds "Content-Type: text/plain".
    virtual void SetBody(const void* bytes, int length) = 0;
    // Transfers synchronously; the callback, when set, gets the result once.
    virtual void Send(const ResponseCallback& callback) = 0;
};

class AnalyticsResponse final : public Response
{
public:
    explicit AnalyticsResponse(int resultCode) : m_resultCode(resultCode) {}
    int GetResultCode() const override { return m_resultCode; }

private:
    int m_resultCode;
};

class AnalyticsRequest final : public Request
{
public:
    // method 0 "GET", 1 "POST", anything else "Unknown HTTP Request". abortAfter, when
    // given, is the processor's shutdown deadline (steady-clock ticks, 0 none).
    AnalyticsRequest(std::string url, int method, const std::atomic<long long>* abortAfter = nullptr);

    void Prepare() override {}
    void DisableRedirects() override { m_followRedirects = false; }
    void AddHeader(const std::string& name, const std::string& value) override;
    void SetBody(const void* bytes, int length) override;
    void Send(const ResponseCallback& callback) override;

    [[nodiscard]] const std::string& Method() const { return m_method; }
    [[nodiscard]] const std::map<std::string, std::string>& Headers() const { return m_headers; }
    [[nodiscard]] const std::vector<unsigned char>& Body() const { return m_body; }

private:
    const std::atomic<long long>* m_abortAfter;
    bool m_followRedirects = false;
    std::string m_url;
    std::string m_method;
    std::map<std::string, std::string> m_headers;
    std::vector<unsigned char> m_body;
};
} // namespace qva::analytics::http
