// The Windows HTTP client, on WinHTTP: the system's TLS, certificate store and proxy settings.
// winhttp.dll is not a KnownDLL, so it is loaded from System32 at run time rather than imported
// (an import would let a DLL planted next to the program stand in for it).
//
// One session per client, one connection and request per send: WinHTTP sessions may be shared
// by threads, so concurrent sends need no lock. Everything runs in synchronous mode; the overall
// limit is kept by giving every blocking call no more than the time left, because closing a
// handle from another thread does not reliably abort a blocked call.
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform {

namespace {

constexpr const wchar_t* kLibrary = L"winhttp.dll";

// The WinHTTP functions the client calls, resolved once per process.
struct WinHttp {
    HMODULE module = nullptr;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
    decltype(&::WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpWriteData) writeData = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
};

Result<WinHttp> loadWinHttp() {
    WinHttp api;
    const Result<HMODULE> module = windows::systemLibrary(kLibrary);
    if (!module)
        return fail(module.error());
    api.module = *module;
    std::optional<Error> missing;
    const auto resolve = [&]<typename Function>(Function*& slot, const char* name) {
        const Result<Function*> function = windows::systemFunction<Function>(kLibrary, name);
        if (function)
            slot = *function;
        else if (!missing)
            missing = function.error();
    };
    resolve(api.open, "WinHttpOpen");
    resolve(api.closeHandle, "WinHttpCloseHandle");
    resolve(api.crackUrl, "WinHttpCrackUrl");
    resolve(api.connect, "WinHttpConnect");
    resolve(api.openRequest, "WinHttpOpenRequest");
    resolve(api.setOption, "WinHttpSetOption");
    resolve(api.setTimeouts, "WinHttpSetTimeouts");
    resolve(api.addRequestHeaders, "WinHttpAddRequestHeaders");
    resolve(api.sendRequest, "WinHttpSendRequest");
    resolve(api.writeData, "WinHttpWriteData");
    resolve(api.receiveResponse, "WinHttpReceiveResponse");
    resolve(api.queryHeaders, "WinHttpQueryHeaders");
    resolve(api.queryDataAvailable, "WinHttpQueryDataAvailable");
    resolve(api.readData, "WinHttpReadData");
    if (missing)
        return fail(*missing);
    return api;
}

const Result<WinHttp>& winHttp() {
    static const Result<WinHttp> api = loadWinHttp();
    return api;
}

}  // namespace

// Named, not internal: HttpClient::Impl holds one, and a member whose type has internal linkage
// draws -Wsubobject-linkage wherever this file is compiled inside another (a unity batch).
namespace windows {
struct WinHttpCloser {
    decltype(&::WinHttpCloseHandle) close = nullptr;
    void operator()(HINTERNET handle) const noexcept { close(handle); }
};
using InternetHandle = std::unique_ptr<void, WinHttpCloser>;
}  // namespace windows

using windows::InternetHandle;
using windows::WinHttpCloser;

namespace {

// Texts for the WinHTTP errors a caller is likely to meet, for systems whose winhttp.dll has
// no message table (Wine's has none).
std::string_view knownWinHttpText(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "The operation timed out";
        case ERROR_WINHTTP_INTERNAL_ERROR:
            return "An internal error occurred in WinHTTP";
        case ERROR_WINHTTP_INVALID_URL:
            return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "The URL does not use a recognized protocol";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "The server name or address could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "The connection with the server was terminated abnormally";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "The server returned an invalid or unrecognized response";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "A security error occurred";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "The server's certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "The server's certificate was issued for another name";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "The server's certificate was issued by an untrusted authority";
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return "The server requires a client certificate";
        default:
            return {};
    }
}

// WinHTTP's own errors (12000-12999) have their texts in winhttp.dll, not in the system's
// message table.
std::string winHttpMessage(const WinHttp& api, DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code >= WINHTTP_ERROR_BASE + 1000)
        return windows::systemMessage(code);
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(flags, api.module, code, language,
                                            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        const windows::LocalPtr<wchar_t> owner(buffer);
        std::wstring_view text(buffer, buffer == nullptr ? 0 : length);
        while (!text.empty() &&
               (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.remove_suffix(1);
        if (!text.empty())
            return windows::toUtf8(text);
    }
    const std::string_view known = knownWinHttpText(code);
    if (!known.empty())
        return std::string(known) + " (WinHTTP " + std::to_string(code) + ")";
    return "WinHTTP error " + std::to_string(code);
}

// The request's overall limit, handed out as the time each blocking call may take.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}

    bool limited() const { return limit_.count() > 0; }
    bool passed() const { return limited() && std::chrono::steady_clock::now() >= end_; }
    std::chrono::milliseconds limit() const { return limit_; }

    // Milliseconds left, at least 1: WinHTTP reads 0 as "no time-out".
    int left() const {
        const auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<long long>(ms.count(), 1, INT_MAX));
    }

  private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point end_;
};

// One send's error texts, which name the request, and its share of time for each call.
class Exchange {
  public:
    Exchange(const WinHttp& api, const HttpRequest& request, const Deadline& deadline)
        : api_(api), request_(request), deadline_(deadline) {}

    std::unexpected<Error> failure(std::string_view detail) const {
        return fail(request_.method + " " + request_.url + ": " + std::string(detail));
    }

    // The failure of the WinHTTP call that just returned FALSE. A call cut short by the limit
    // says so; Wine reports that as WSAETIMEDOUT rather than ERROR_WINHTTP_TIMEOUT.
    std::unexpected<Error> lastFailure() const {
        const DWORD code = GetLastError();
        if (deadline_.passed() ||
            (deadline_.limited() && (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT))) {
            return limitPassed();
        }
        return failure(winHttpMessage(api_, code));
    }

    std::unexpected<Error> limitPassed() const {
        return failure("no complete answer within the time limit of " +
                       std::to_string(deadline_.limit().count()) + " ms");
    }

    // Gives the next blocking call no more than the time left. Wine reads the answer's headers
    // inside WinHttpSendRequest and only the response timeout bounds that wait, so it is set
    // along with the others.
    bool applyDeadline(HINTERNET request) const {
        if (!deadline_.limited())
            return true;  // WinHTTP's own per-call defaults stand
        int left = deadline_.left();
        return api_.setTimeouts(request, left, left, left, left) &&
               api_.setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
    }

  private:
    const WinHttp& api_;
    const HttpRequest& request_;
    const Deadline& deadline_;
};

// Writes all of `data` as part of the request body.
bool writeAll(const WinHttp& api, HINTERNET request, std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
        if (!api.writeData(request, data.data(), size, &written))
            return false;
        if (written == 0) {
            SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    InternetHandle session;
    std::optional<Error> broken;  // why there is no session
};

HttpClient::HttpClient(HttpClientOptions options)
    : impl_(std::make_unique<Impl>(Impl{.options = options})) {
    const Result<WinHttp>& api = winHttp();
    if (!api) {
        impl_->broken = Error("WinHTTP is unavailable: " + api.error().text());
        return;
    }
    const auto open = [&](DWORD access) {
        return InternetHandle(
            api->open(L"QuelvarSetup", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
            WinHttpCloser{api->closeHandle});
    };
    if (options.direct) {
        impl_->session = open(WINHTTP_ACCESS_TYPE_NO_PROXY);
    } else {
        // The system's proxy settings, automatic configuration included (Windows 8.1 and later);
        // the static configuration where that is not understood.
        impl_->session = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
        if (!impl_->session)
            impl_->session = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
    }
    if (!impl_->session)
        impl_->broken = Error("WinHTTP session: " + winHttpMessage(*api, GetLastError()));
}

HttpClient::~HttpClient() = default;

Result<int> HttpClient::send(const HttpRequest& request, const HttpResponseHandler& handler) {
    if (impl_->broken)
        return fail(Error(request.method + " " + request.url + ": " + impl_->broken->text()));
    const WinHttp& api = *winHttp();
    const WinHttpCloser closer{api.closeHandle};
    const Deadline deadline(impl_->options.timeout);
    const Exchange exchange(api, request, deadline);

    const std::wstring url = windows::toWide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);  // -1: point into `url` instead of copying
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!api.crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return exchange.lastFailure();
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty() || object.front() != L'/')
        object.insert(0, 1, L'/');

    const InternetHandle connection(api.connect(impl_->session.get(), host.c_str(), parts.nPort, 0),
                                    closer);
    if (!connection)
        return exchange.lastFailure();
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const InternetHandle handle(
        api.openRequest(connection.get(), windows::toWide(request.method).c_str(), object.c_str(),
                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure),
        closer);
    if (!handle)
        return exchange.lastFailure();
    HINTERNET req = handle.get();

    // Answers are taken as they come, as the native client does: a redirect is the answer,
    // and no cookie is kept for the next call.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!api.setOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
        return exchange.lastFailure();

    std::wstring headers;
    for (const auto& [name, value] : request.headers)
        headers += windows::toWide(name + ": " + value + "\r\n");
    if (request.bodySource)
        headers += L"Transfer-Encoding: chunked\r\n";
    if (!headers.empty() &&
        !api.addRequestHeaders(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return exchange.lastFailure();
    }

    if (!exchange.applyDeadline(req))
        return exchange.lastFailure();
    if (request.bodySource) {
        // A body of unknown length: WinHTTP sends what it is given as it is, so the chunk
        // framing is written here - size in hex, CRLF, data, CRLF; a zero-size chunk ends it.
        if (!api.sendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                             WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH, 0)) {
            return exchange.lastFailure();
        }
        std::vector<char> buffer(64 * 1024);
        std::string chunk;
        for (;;) {
            const std::size_t size = request.bodySource(buffer);
            char sizeLine[24];
            std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
            chunk.assign(sizeLine);
            chunk.append(buffer.data(), size);
            chunk.append("\r\n");
            if (deadline.passed())
                return exchange.limitPassed();
            if (!exchange.applyDeadline(req) || !writeAll(api, req, chunk))
                return exchange.lastFailure();
            if (size == 0)
                break;
        }
    } else {
        const DWORD length = static_cast<DWORD>(request.body.size());
        void* data =
            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
        if (!api.sendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0))
            return exchange.lastFailure();
    }

    if (!exchange.applyDeadline(req) || !api.receiveResponse(req, nullptr))
        return exchange.lastFailure();
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!api.queryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                          WINHTTP_NO_HEADER_INDEX)) {
        return exchange.lastFailure();
    }
    if (!handler.onStatus(static_cast<int>(status)))
        return static_cast<int>(status);

    // Asking what has arrived before reading keeps a read from waiting to fill the buffer:
    // each piece reaches the handler as soon as it is here.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (deadline.passed())
            return exchange.limitPassed();
        DWORD available = 0;
        if (!exchange.applyDeadline(req) || !api.queryDataAvailable(req, &available))
            return exchange.lastFailure();
        if (available == 0)
            return static_cast<int>(status);  // the end of the body
        DWORD read = 0;
        const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        if (!api.readData(req, buffer.data(), wanted, &read))
            return exchange.lastFailure();
        if (read == 0)
            return static_cast<int>(status);
        if (!handler.onBody(std::string_view(buffer.data(), read)))
            return static_cast<int>(status);
    }
}

}  // namespace quelvar::platform
