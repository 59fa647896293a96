#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "http/http_client.h"
#include "http/test_server_win.h"
#include "util/text.h"
#include "util/text_search.h"

namespace {

const char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36 Edg/125.0.0.0";

// The server's size=N body.
Bytes Pattern(size_t size) {
    Bytes bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// The echoed request head as lines, request line first.
TextList HeadLines(const Bytes& echoed) { return SplitText(echoed, "\r\n"); }

// Value of the one header line with this name (any letter case) from line
// first on; "<absent>" or "<repeated>" otherwise.
Text HeaderValue(const TextList& lines, const Text& name, size_t first = 1) {
    Text found = "<absent>";
    int count = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        const Text& line = lines[i];
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return tolower(a) == tolower(b); })) {
            found = line.substr(name.size() + 2);
            ++count;
        }
    }
    return count > 1 ? Text("<repeated>") : found;
}

// Whether this system's WinHTTP decompresses gzip and deflate (Windows 8.1
// on; Wine and older systems refuse the option). What a compressed answer
// gives depends on it, and each test expects exactly one outcome.
bool WinHttpDecompresses() {
    WinHttpHandle session(WinHttpOpen(L"probe", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    WinHttpHandle connection(session ? WinHttpConnect(session.Get(), L"127.0.0.1", 9, 0) : nullptr);
    WinHttpHandle request(connection ? WinHttpOpenRequest(connection.Get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                                          WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                     : nullptr);
    DWORD flags = WINHTTP_DECOMPRESSION_FLAG_ALL;
    return request && WinHttpSetOption(request.Get(), WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof(flags));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Bytes TakeBody(HttpResult result, int& status) {
    status = result.status;
    return std::move(result.body);
}

class HttpClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestServer;
        startError = server->Start();
    }
    static void TearDownTestSuite() {
        ReleaseSharedGetRequest();
        server->Stop();
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(startError, "") << "the local test server is needed"; }

    static TestServer* server;
    static std::string startError;
};
TestServer* HttpClientTest::server = nullptr;
std::string HttpClientTest::startError;

TEST_F(HttpClientTest, StatusAndBodyAsReceived) {
    const struct {
        int status;
        const char* body;
    } cases[] = {{200, "fine"}, {404, "not here"}, {500, "broken"}, {200, ""}};
    for (const auto& c : cases) {
        const Text url = server->Url("/r?status=" + std::to_string(c.status) + "&body=" + c.body);
        const HttpResult viaGet = HttpGet(url);
        EXPECT_EQ(viaGet.body, c.body) << url;
        EXPECT_EQ(viaGet.status, c.status) << url;
        EXPECT_EQ(viaGet.failure, HttpFailure::None) << url;
        const HttpResult viaRequest = HttpRequest(url);
        EXPECT_EQ(viaRequest.body, c.body) << url;
        EXPECT_EQ(viaRequest.status, c.status) << url;
        EXPECT_EQ(viaRequest.failure, HttpFailure::None) << url;
    }
}

TEST_F(HttpClientTest, RedirectsAreReturnedUnfollowed) {
    const Text target = server->Url("/target?body=followed");
    for (int code : {301, 302}) {
        const Text url = server->Url("/r?status=" + std::to_string(code) +
                                     "&body=moved&header=Location:%20" + target);
        const HttpResult viaGet = HttpGet(url);
        EXPECT_EQ(viaGet.body, "moved");
        EXPECT_EQ(viaGet.status, code);

        const HttpResult viaRequest = HttpRequest(url);
        EXPECT_EQ(viaRequest.body, "moved");
        EXPECT_EQ(viaRequest.status, code);
        EXPECT_NE(FindText(viaRequest.headers, "\r\nLocation: " + target + "\r\n"), -1) << viaRequest.headers;
    }
}

TEST_F(HttpClientTest, ResponseHeaderTextIsNameValueLinesWithoutStatusLine) {
    const Text headers = HttpRequest(server->Url("/r?header=X-First:%201&header=X-Second:%20two%20words")).headers;
    ASSERT_FALSE(headers.empty());
    EXPECT_NE(headers.compare(0, 5, "HTTP/"), 0) << headers;
    // Callers take a value up to its line's CR LF, the last line's included.
    EXPECT_EQ(headers.compare(headers.size() - 2, 2, "\r\n"), 0) << headers;
    const TextList lines = SplitText(headers, "\r\n");
    ASSERT_FALSE(lines.empty());
    for (const Text& line : lines) {
        if (!line.empty()) {
            EXPECT_NE(FindText(line, ": "), -1) << "not a header line: " << line;
        }
    }
    EXPECT_EQ(HeaderValue(lines, "X-First", 0), "1");
}

// The headers the server received for each way of calling; nullptr means the
// header must be absent. Host and WinHTTP's own Connection are the only
// other headers allowed.
TEST_F(HttpClientTest, RequestHeadersOfEachCallShape) {
    const Text url = server->Url("/echo?echo=1");
    const char* automationAgent = "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";
    struct Shape {
        const char* name;
        std::function<Bytes()> call;
        const char* requestLine;
        const char* connection;
        const char* userAgent;
        const char* referer;
        const char* acceptEncoding;
        const char* cookie;
    };
    HttpRequestArgs full;
    full.cookies = "a=1; b=2; x; a=3";
    full.userAgent = "TestAgent/1";
    full.referer = "http://referer.invalid/page";
    HttpRequestArgs stored;
    stored.asStored = true;
    // Deflate is asked for only where it can be undone; a stored file is
    // always asked for as it is.
    const char* const asked = WinHttpDecompresses() ? "deflate" : "identity";
    HttpRequestArgs injected;  // CR LF in values must not add headers
    injected.referer = "http://referer.invalid/\r\nX-Injected: 1";
    injected.userAgent = "Agent\r\nX-Injected: 2";
    injected.cookies = "a=1\r\nX-Injected: 3";
    const Shape shapes[] = {
        {"HttpGet", [&] { return HttpGet(url).body; }, "GET /echo?echo=1 HTTP/1.1", "keep-alive", automationAgent,
         nullptr, nullptr, nullptr},
        {"HttpGet with method", [&] { return HttpGet(url, "DELETE").body; }, "DELETE /echo?echo=1 HTTP/1.1",
         "keep-alive", automationAgent, nullptr, nullptr, nullptr},
        {"HttpRequest defaults", [&] { return HttpRequest(url).body; }, "GET /echo?echo=1 HTTP/1.1", nullptr,
         kDefaultUserAgent, url.c_str(), asked, nullptr},
        {"HttpRequest all arguments", [&] { return HttpRequest(url, full).body; }, "GET /echo?echo=1 HTTP/1.1",
         nullptr, "TestAgent/1", "http://referer.invalid/page", asked, "a=3; b=2"},
        {"HttpRequest values with CR LF", [&] { return HttpRequest(url, injected).body; },
         "GET /echo?echo=1 HTTP/1.1", nullptr, "Agent", "http://referer.invalid/", asked, "a=1"},
        {"HttpRequest for a stored file", [&] { return HttpRequest(url, stored).body; }, "GET /echo?echo=1 HTTP/1.1",
         nullptr, kDefaultUserAgent, url.c_str(), "identity", nullptr},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const TextList lines = HeadLines(shape.call());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], shape.requestLine);
        const auto expect = [&](const char* name, const char* value) {
            EXPECT_EQ(HeaderValue(lines, name), value ? value : "<absent>") << name;
        };
        expect("User-Agent", shape.userAgent);
        expect("Referer", shape.referer);
        if (shape.acceptEncoding || !WinHttpDecompresses()) {
            expect("Accept-Encoding", shape.acceptEncoding);
        } else {
            // Where WinHTTP decompresses it may name what it takes itself,
            // but once.
            EXPECT_NE(HeaderValue(lines, "Accept-Encoding"), "<repeated>");
        }
        expect("Cookie", shape.cookie);
        expect("Host", ("127.0.0.1:" + std::to_string(server->httpPort)).c_str());
        if (shape.connection) expect("Connection", shape.connection);
        for (size_t i = 1; i < lines.size(); ++i) {
            const Text name = lines[i].substr(0, lines[i].find(':'));
            static const char* const known[] = {"User-Agent", "Referer", "Accept-Encoding", "Cookie", "Host",
                                                "Connection"};
            EXPECT_TRUE(std::any_of(std::begin(known), std::end(known),
                                    [&](const char* k) { return _stricmp(k, name.c_str()) == 0; }))
                << "unexpected header: " << lines[i];
        }
    }
}

// A caller's own headers are sent as given, and one that could add a line
// or is no header at all fails the request before anything is sent. A
// streamed answer's headers are there when onHead judges it.
TEST_F(HttpClientTest, CallersHeadersAndHeadersBeforeTheBody) {
    HttpRequestArgs args;
    args.headers = {{"Range", "bytes=5-"}, {"If-Range", "\"v1\""}};
    const TextList lines = HeadLines(HttpRequest(server->Url("/echo?echo=1"), args).body);
    EXPECT_EQ(HeaderValue(lines, "Range"), "bytes=5-");
    EXPECT_EQ(HeaderValue(lines, "If-Range"), "\"v1\"");

    const std::pair<Text, Text> refused[] = {
        {"X-Test", "a\r\nX-Injected: 1"}, {"X-Test", "a\nb"}, {"X-Test", Text("a\0b", 3)},
        {"X Test", "1"},                  {"X-Test:", "1"},  {"", "1"},
        {"X-Test\r\nX-Injected", "1"},
    };
    for (const auto& header : refused) {
        HttpRequestArgs bad;
        bad.headers = {{"Range", "bytes=5-"}, header};
        const HttpResult result = HttpRequest(server->Url("/echo?echo=1"), bad);
        EXPECT_TRUE(result.body.empty()) << header.first;
        EXPECT_EQ(result.status, 0) << header.first;
        EXPECT_FALSE(result.answered) << header.first;
        EXPECT_EQ(result.failure, HttpFailure::UnsafeHeader) << header.first;
    }

    Text seenAtHead;
    Bytes body;
    HttpRequestArgs streamed;
    streamed.onHead = [&](int, uint64_t, const Text& headers) {
        seenAtHead = headers;
        return true;
    };
    streamed.onBody = [&](const char* data, size_t size) {
        body.append(data, size);
        return true;
    };
    HttpRequest(server->Url("/r?size=10&header=ETag:%20%22v1%22"), streamed);
    EXPECT_EQ(HeaderValue(SplitText(seenAtHead, "\r\n"), "ETag", 0), "\"v1\"");
    EXPECT_TRUE(body == Pattern(10));
}

TEST_F(HttpClientTest, ReceivedCookies) {
    const struct {
        const char* headers;  // query part: header=... pairs
        const char* expected;
    } cases[] = {
        {"header=Set-Cookie:%20a=1;%20path=/&header=Set-Cookie:%20b=2;%20HttpOnly", "a=1; b=2"},
        {"header=Set-Cookie:%20a=1;%20path=/&header=Set-Cookie:%20b=2&header=Set-Cookie:%20a=3;%20x", "a=3; b=2"},
        // Only a header spelt "Set-Cookie" counts: lower case gives none.
        {"header=set-cookie:%20a=1;%20path=/", nullptr},
        {"header=X-Other:%201", nullptr},
        // A value without attributes ends with its line.
        {"header=Set-Cookie:%20a=1&header=Content-Type:%20text/html;%20charset=gbk", "a=1"},
        {"header=Set-Cookie:%20;%20path=/", ""},
    };
    for (const auto& c : cases) {
        const HttpResult result = HttpRequest(server->Url(Text("/r?body=x&") + c.headers));
        EXPECT_EQ(result.body, "x");
        EXPECT_EQ(result.receivedCookies.has_value(), c.expected != nullptr) << c.headers;
        if (c.expected && result.receivedCookies) {
            EXPECT_EQ(*result.receivedCookies, c.expected) << c.headers;
        }
    }
}

// Nothing arrives: empty body, status 0, empty headers, no cookies, what
// failed, and never an exception or a long wait.
TEST_F(HttpClientTest, FailuresGiveEmptyResults) {
    const struct {
        Text url;
        std::optional<int> timeoutSeconds;
        double atLeast, atMost;  // seconds
        std::vector<HttpFailure> failures;  // what may be said to have failed
        bool systemError;                   // a WinHTTP call's error is given
    } cases[] = {
        {TestServer::UrlFor("http", server->refusedPort, "/r?body=x"), std::nullopt, 0, 5, {HttpFailure::NotSent},
         true},
        {TestServer::UrlFor("http", server->silentPort, "/r?body=x"), 1, 0.8, 6, {HttpFailure::NoAnswer}, true},
        {server->Url("/r?body=late&delay=4"), 1, 0.8, 3.9, {HttpFailure::NoAnswer}, true},
        // The connection closes mid-body: the read breaks off, or ends short.
        {server->Url("/r?body=abc&short=10"), std::nullopt, 0, 5,
         {HttpFailure::ReadFailed, HttpFailure::LengthMismatch}, false},
        {"not a url", std::nullopt, 0, 5, {HttpFailure::BadUrl}, false},
        {"ftp://127.0.0.1/file", std::nullopt, 0, 5, {HttpFailure::BadUrl}, false},
        {"", std::nullopt, 0, 5, {HttpFailure::BadUrl}, false},
    };
    const auto expectFailure = [](const auto& c, const HttpResult& result) {
        EXPECT_EQ(result.body, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.headers, "");
        EXPECT_FALSE(result.receivedCookies.has_value());
        EXPECT_NE(std::find(c.failures.begin(), c.failures.end(), result.failure), c.failures.end())
            << static_cast<int>(result.failure);
        if (c.systemError) {
            EXPECT_NE(result.systemError, 0u);
        } else if (result.failure != HttpFailure::ReadFailed) {
            EXPECT_EQ(result.systemError, 0u);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequestArgs args;
        args.timeoutSeconds = c.timeoutSeconds;
        const auto start = std::chrono::steady_clock::now();
        const HttpResult result = HttpRequest(c.url, args);
        const double seconds = SecondsSince(start);
        expectFailure(c, result);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);

        if (!c.timeoutSeconds) {  // HttpGet's time-out is a fixed 10 s
            SCOPED_TRACE("HttpGet");
            expectFailure(c, HttpGet(c.url));
        }
    }
}

// A caller that waits for the network to come up tells "no answer at all"
// from an answer it could not take: a status line makes an answer, whatever
// became of the body after it.
TEST_F(HttpClientTest, AnsweredTellsAStatusLineFromNoAnswer) {
    const struct {
        Text url;
        bool answered;
        bool viaGetToo;  // HttpGet's fixed 10 s time-out makes the silent ones slow
    } cases[] = {
        {TestServer::UrlFor("http", server->refusedPort, "/r?body=x"), false, true},
        {TestServer::UrlFor("http", server->silentPort, "/r?body=x"), false, false},
        {server->Url("/r?body=late&delay=4"), false, false},
        {server->Url("/r?body=x&status=404"), true, true},
        {server->Url("/r?body=x&status=500"), true, true},
        {server->Url("/r?size=1001"), true, true},              // over the cap below
        {server->Url("/r?body=abc&short=10"), true, true},      // shorter than announced
        {server->Url("/r?body=fine"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequestArgs args;
        args.timeoutSeconds = 1;
        args.maxBodyBytes = 1000;
        EXPECT_EQ(HttpRequest(c.url, args).answered, c.answered) << "HttpRequest";
        if (c.viaGetToo) {
            EXPECT_EQ(HttpGet(c.url, "", 1000).answered, c.answered) << "HttpGet";
        }
    }
}

// A proxy that wants credentials sends a page of its own, larger than the
// small caps or in a coding nobody reads: its status must still reach the
// caller, who tells the user so, and a streamed download's onHead hears it.
// Any other refused body still gives status 0.
TEST_F(HttpClientTest, AProxysDemandForCredentialsKeepsItsStatus) {
    const struct {
        const char* query;
        int status;
    } cases[] = {
        {"/r?status=407&size=5000", 407},
        {"/r?status=407&body=page&encode=br", 407},
        {"/r?status=407&body=page", 407},
        {"/r?status=404&size=5000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Text url = server->Url(c.query);
        const HttpResult viaGet = HttpGet(url, "", 1000);
        EXPECT_TRUE(viaGet.body.empty());
        EXPECT_EQ(viaGet.status, c.status) << "HttpGet";
        HttpRequestArgs args;
        args.maxBodyBytes = 1000;
        const HttpResult viaRequest = HttpRequest(url, args);
        EXPECT_TRUE(viaRequest.body.empty());
        EXPECT_EQ(viaRequest.status, c.status) << "HttpRequest";
        int heard = 0;
        HttpRequestArgs streamed;
        streamed.asStored = true;
        streamed.maxBodyBytes = 1000;
        streamed.onHead = [&heard](int answer, uint64_t, const Text&) {
            heard = answer;
            return false;
        };
        streamed.onBody = [](const char*, size_t) { return true; };
        EXPECT_EQ(HttpRequest(url, streamed).status, c.status) << "streamed";
        EXPECT_EQ(heard, c.status == 407 ? 407 : 0);
    }
}

// An answer that arrived but was not taken says why; a whole answer of any
// status is no failure.
TEST_F(HttpClientTest, AFailedAnswerSaysWhatFailed) {
    const auto refuseHead = [](int, uint64_t, const Text&) { return false; };
    const auto refuseBody = [](const char*, size_t) { return false; };
    const auto take = [](const char*, size_t) { return true; };
    const auto takeHead = [](int, uint64_t, const Text&) { return true; };
    const struct {
        const char* why;
        const char* query;
        size_t cap;
        int deadlineMs;
        bool asStored;
        bool stream, headSays, bodySays;  // streamed, and what onHead and onBody answer
        HttpFailure failure;
    } cases[] = {
        {"a 404 arrives whole", "/r?status=404&body=x", 1000, kDefaultDeadlineMs, false, false, true, true,
         HttpFailure::None},
        {"announced over the cap", "/r?size=1001", 1000, kDefaultDeadlineMs, false, false, true, true,
         HttpFailure::TooLarge},
        {"over the cap as it arrives", "/r?size=1001&nolength=1", 1000, kDefaultDeadlineMs, false, false, true, true,
         HttpFailure::TooLarge},
        {"a coding not undone", "/r?size=100&encode=gzip", 1000, kDefaultDeadlineMs, true, false, true, true,
         HttpFailure::Encoded},
        {"past the deadline", "/r?size=30&trickle=1", kDefaultMaxBodyBytes, 2000, false, false, true, true,
         HttpFailure::DeadlinePassed},
        {"onHead says no", "/r?size=10", 1000, kDefaultDeadlineMs, true, true, false, true, HttpFailure::Refused},
        {"onBody says no", "/r?size=10", 1000, kDefaultDeadlineMs, true, true, true, false, HttpFailure::Refused},
        {"streamed whole", "/r?size=10", 1000, kDefaultDeadlineMs, true, true, true, true, HttpFailure::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpRequestArgs args;
        args.maxBodyBytes = c.cap;
        args.deadlineMs = c.deadlineMs;
        args.asStored = c.asStored;
        if (c.stream) {
            args.onHead = c.headSays ? std::function<bool(int, uint64_t, const Text&)>(takeHead) : refuseHead;
            args.onBody = c.bodySays ? std::function<bool(const char*, size_t)>(take) : refuseBody;
        }
        const HttpResult result = HttpRequest(server->Url(c.query), args);
        if (c.failure == HttpFailure::DeadlinePassed && result.failure == HttpFailure::ReadFailed) {
            // The last read's time-out is what is left of the deadline, so
            // the read may run out first; WinHTTP then says it timed out.
            EXPECT_EQ(result.systemError, static_cast<unsigned long>(ERROR_WINHTTP_TIMEOUT));
        } else {
            EXPECT_EQ(result.failure, c.failure) << static_cast<int>(result.failure);
            EXPECT_EQ(result.systemError, 0u);
        }
        EXPECT_TRUE(result.answered);
        EXPECT_EQ(result.status == 0, c.failure != HttpFailure::None) << result.status;
        EXPECT_EQ(result.headers.empty(), c.failure != HttpFailure::None);
    }
}

TEST_F(HttpClientTest, SelfSignedCertificateIsAccepted) {
    const Text url = server->SecureUrl("/r?body=secret&status=203");
    const HttpResult viaGet = HttpGet(url);
    EXPECT_EQ(viaGet.body, "secret");
    EXPECT_EQ(viaGet.status, 203);
    const HttpResult viaRequest = HttpRequest(url);
    EXPECT_EQ(viaRequest.body, "secret");
    EXPECT_EQ(viaRequest.status, 203);
}

// A request that asks for its certificate to be checked fails on the
// self-signed one like a lost connection; plain http is not affected.
TEST_F(HttpClientTest, CheckedCertificateRefusesASelfSignedOne) {
    HttpRequestArgs args;
    args.checkCertificates = true;
    const HttpResult refused = HttpRequest(server->SecureUrl("/r?body=secret&status=203"), args);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.headers, "");
    EXPECT_EQ(refused.failure, HttpFailure::NotSent);
    EXPECT_NE(refused.systemError, 0u);
    const HttpResult plain = HttpRequest(server->Url("/r?body=plain&status=203"), args);
    EXPECT_EQ(plain.body, "plain");
    EXPECT_EQ(plain.status, 203);
}

// The server answers conn=1 with the serial number of the TCP connection.
TEST_F(HttpClientTest, HttpGetKeepsItsConnectionHttpRequestClosesIts) {
    const Text url = server->Url("/r?conn=1");
    const Bytes first = HttpGet(url).body;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(HttpGet(url).body, first);
    EXPECT_EQ(HttpGet(url).body, first);

    const Bytes own = HttpRequest(url).body;
    ASSERT_FALSE(own.empty());
    EXPECT_NE(HttpRequest(url).body, own);

    // Released, the shared session is made again on the next call.
    ReleaseSharedGetRequest();
    const Bytes after = HttpGet(url).body;
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(HttpGet(url).body, after);
}

TEST_F(HttpClientTest, BodiesArriveIntact) {
    const struct {
        const char* query;
        Bytes expected;
    } cases[] = {
        {"/r?body=a%00b%00%00c%00", Bytes("a\0b\0\0c\0", 7)},
        {"/r?size=6291459", Pattern(6291459)},  // 6 MiB and a few bytes
    };
    for (const auto& c : cases) {
        const Text url = server->Url(c.query);
        const HttpResult get = HttpGet(url);
        const Bytes& viaGet = get.body;
        EXPECT_EQ(get.status, 200);
        EXPECT_TRUE(viaGet == c.expected) << c.query << ": " << viaGet.size() << " bytes";
        const Bytes viaRequest = HttpRequest(url).body;
        EXPECT_TRUE(viaRequest == c.expected) << c.query << ": " << viaRequest.size() << " bytes";
    }
}

// HttpGet and HttpRequest with the same bounds: the whole body with its
// status, or nothing and status 0; and each within [atLeast, atMost] seconds.
void ExpectBoundedFetch(const Text& url, size_t cap, int deadlineMs, const Bytes& expected, double atLeast,
                        double atMost) {
    const int expectedStatus = expected.empty() ? 0 : 200;
    auto start = std::chrono::steady_clock::now();
    const HttpResult get = HttpGet(url, "", cap, deadlineMs);
    double seconds = SecondsSince(start);
    const Bytes& viaGet = get.body;
    int status = get.status;
    EXPECT_TRUE(viaGet == expected) << "HttpGet: " << viaGet.size() << " bytes";
    EXPECT_EQ(status, expectedStatus) << "HttpGet";
    EXPECT_GE(seconds, atLeast) << "HttpGet";
    EXPECT_LE(seconds, atMost) << "HttpGet";

    HttpRequestArgs args;
    args.maxBodyBytes = cap;
    args.deadlineMs = deadlineMs;
    start = std::chrono::steady_clock::now();
    const HttpResult request = HttpRequest(url, args);
    seconds = SecondsSince(start);
    const Bytes& viaRequest = request.body;
    status = request.status;
    EXPECT_TRUE(viaRequest == expected) << "HttpRequest: " << viaRequest.size() << " bytes";
    EXPECT_EQ(status, expectedStatus) << "HttpRequest";
    EXPECT_GE(seconds, atLeast) << "HttpRequest";
    EXPECT_LE(seconds, atMost) << "HttpRequest";
}

// A body within its cap arrives whole. One byte past it fails like a lost
// connection, and the client stops there: announced, it is refused before a
// byte of it is read; unannounced, the server's holding the connection open
// after it (which a client reading to the end would wait out) costs nothing.
// A large cap is shown by its announcement alone: announced at the cap, the
// body is read (and found cut short when the server gives up); one over, it
// is refused at once.
TEST_F(HttpClientTest, BodyCapsAtTheirEdge) {
    const auto announced = [](size_t length) {
        return "/r?size=10&short=" + std::to_string(length - 10) + "&hold=3";
    };
    const auto sized = [](size_t length) { return "/r?size=" + std::to_string(length); };
    const struct {
        const char* why;
        Text query;
        size_t cap;
        Bytes expected;
        double atLeast, atMost;  // seconds
    } cases[] = {
        {"at the cap", sized(1000), 1000, Pattern(1000), 0, 5},
        {"one over, announced", sized(1001) + "&hold=20", 1000, "", 0, 2},
        {"at the cap, unannounced", sized(1000) + "&nolength=1", 1000, Pattern(1000), 0, 5},
        {"one over, unannounced", sized(1001) + "&nolength=1&hold=20", 1000, "", 0, 2},
        {"catalogue at its cap", sized(kMaxCatalogueBytes), kMaxCatalogueBytes, Pattern(kMaxCatalogueBytes), 0, 10},
        {"catalogue one over", sized(kMaxCatalogueBytes + 1), kMaxCatalogueBytes, "", 0, 5},
        {"product announced at its cap", announced(kMaxProductBytes), kMaxProductBytes, "", 2.5, 10},
        {"product announced one over", announced(kMaxProductBytes + 1), kMaxProductBytes, "", 0, 2},
        {"default announced at its cap", announced(kDefaultMaxBodyBytes), kDefaultMaxBodyBytes, "", 2.5, 10},
        {"default announced one over", announced(kDefaultMaxBodyBytes + 1), kDefaultMaxBodyBytes, "", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ExpectBoundedFetch(server->Url(c.query), c.cap, kDefaultDeadlineMs, c.expected, c.atLeast, c.atMost);
    }
}

// A body cut short of its Content-Length fails like a lost connection unless
// the transfer is plain chunked (WinHTTP then checks the chunks' framing and
// the length says nothing): any other Transfer-Encoding keeps the check.
TEST_F(HttpClientTest, OnlyAPlainChunkedTransferSkipsTheLengthCheck) {
    const char* encodings[] = {"identity", "gzip, chunked", "chunked, gzip", "xchunked"};
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        Text query = "/r?size=10&short=5&header=Transfer-Encoding:";
        for (const char* c = encoding; *c; ++c) query += *c == ' ' ? Text("%20") : Text(1, *c);
        ExpectBoundedFetch(server->Url(query), kDefaultMaxBodyBytes, kDefaultDeadlineMs, "", 0, 15);
    }
    // The same header on a whole body takes nothing away.
    ExpectBoundedFetch(server->Url("/r?size=10&header=Transfer-Encoding:%20identity"), kDefaultMaxBodyBytes,
                       kDefaultDeadlineMs, Pattern(10), 0, 15);
}

// A server that sends a byte every second never trips the 10 s receive
// time-out; the request's deadline ends it. A request that ends within its
// deadline is untouched, and a silent server is given up at the deadline
// rather than at the longer step time-out.
TEST_F(HttpClientTest, DeadlineEndsTheWholeRequest) {
    const struct {
        const char* why;
        Text url;
        int deadlineMs;
        Bytes expected;
        double atLeast, atMost;  // seconds
    } cases[] = {
        {"trickle past the deadline", server->Url("/r?size=30&trickle=1"), 3000, "", 2.5, 6},
        {"trickle within the deadline", server->Url("/r?size=3&trickle=0.5"), 3000, Pattern(3), 0.8, 3},
        {"silent server", TestServer::UrlFor("http", server->silentPort, "/r"), 2000, "", 1.5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ExpectBoundedFetch(c.url, kDefaultMaxBodyBytes, c.deadlineMs, c.expected, c.atLeast, c.atMost);
    }
}

TEST_F(HttpClientTest, HttpRequestFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<Bytes> bodies(kThreads);
    std::vector<int> statuses(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // All wait on the server together, so the requests overlap.
            HttpResult result = HttpRequest(server->Url("/r?delay=0.5&size=" + std::to_string(100000 + i)));
            statuses[i] = result.status;
            bodies[i] = std::move(result.body);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_TRUE(bodies[i] == Pattern(100000 + i)) << i << ": " << bodies[i].size() << " bytes";
    }
}

// A compressed answer is either decompressed into the very bytes that were
// compressed or fails like a lost connection: never are the compressed bytes
// taken for the file. Decompression is had where WinHTTP offers it, for one
// gzip or deflate layer only, and never for a request of a stored file.
TEST_F(HttpClientTest, CompressedAnswersArriveDecompressedOrNotAtAll) {
    const bool decompresses = WinHttpDecompresses();
    const Bytes file = Pattern(50000);
    enum Coding { kIdentity, kOneLayer, kNone };  // which coding there is to undo
    const struct {
        const char* query;
        Coding coding;
    } cases[] = {
        {"/r?size=50000&encode=gzip", kOneLayer},
        {"/r?size=50000&encode=deflate", kOneLayer},
        {"/r?size=50000&encode=deflate&nolength=1", kOneLayer},
        {"/r?size=50000&encode=br", kNone},  // only named: the body is the file, but says it is not
        {"/r?size=50000&encode=gzip&header=Content-Encoding:%20gzip", kNone},  // two layers
        {"/r?size=50000&header=Content-Encoding:%20identity", kIdentity},
        {"/r?size=50000&header=Content-Encoding:%20Identity", kIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const bool identity = c.coding == kIdentity;
        const bool undone = c.coding == kOneLayer && decompresses;
        const Text url = server->Url(c.query);
        const struct {
            const char* how;
            std::function<Bytes(int&)> fetch;
            bool arrives;
        } calls[] = {
            {"HttpGet", [&](int& status) { return TakeBody(HttpGet(url), status); }, identity || undone},
            {"HttpRequest", [&](int& status) { return TakeBody(HttpRequest(url), status); }, identity || undone},
            {"HttpRequest for a stored file",
             [&](int& status) {
                 HttpRequestArgs args;
                 args.asStored = true;
                 return TakeBody(HttpRequest(url, args), status);
             },
             identity},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.how);
            int status = -1;
            const Bytes body = call.fetch(status);
            EXPECT_EQ(status, call.arrives ? 200 : 0);
            EXPECT_TRUE(body == (call.arrives ? file : Bytes())) << body.size() << " bytes";
        }
    }
}

// 4 GiB of zeros sent as some 4 MiB of gzip or deflate: the cap counts what
// the body becomes, so the client stops at its cap (or, where WinHTTP cannot
// decompress, at the answer's head) within seconds, holding no more than
// the cap.
TEST_F(HttpClientTest, ACompressionBombStopsAtTheCap) {
    for (const char* query : {"/r?bomb=4", "/r?bomb=4&encode=deflate"}) {
        SCOPED_TRACE(query);
        ExpectBoundedFetch(server->Url(query), kMaxCatalogueBytes, kDefaultDeadlineMs, "", 0, 10);
        ExpectBoundedFetch(server->Url(query), kDefaultMaxBodyBytes, kDefaultDeadlineMs, "", 0, 20);
    }
}

}  // namespace
