#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "http/test_server_win.h"
#include "util/text.h"
#include "util/text_search.h"

namespace {

const char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36 Edg/125.0.0.0";

// The server's size=N body.
[[maybe_unused]] Bytes Pattern(size_t size) {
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

[[maybe_unused]] double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        int getStatus = -1, requestStatus = -1;
        EXPECT_EQ(HttpGet(url, "", &getStatus), c.body) << url;
        EXPECT_EQ(getStatus, c.status) << url;
        HttpRequestArgs args;
        args.status = &requestStatus;
        EXPECT_EQ(HttpRequest(url, args), c.body) << url;
        EXPECT_EQ(requestStatus, c.status) << url;
    }
}

TEST_F(HttpClientTest, RedirectsAreReturnedUnfollowed) {
    const Text target = server->Url("/target?body=followed");
    for (int code : {301, 302}) {
        const Text url = server->Url("/r?status=" + std::to_string(code) +
                                     "&body=moved&header=Location:%20" + target);
        int status = 0;
        EXPECT_EQ(HttpGet(url, "", &status), "moved");
        EXPECT_EQ(status, code);

        Text headers;
        HttpRequestArgs args;
        args.status = &status;
        args.responseHeaders = &headers;
        status = 0;
        EXPECT_EQ(HttpRequest(url, args), "moved");
        EXPECT_EQ(status, code);
        EXPECT_NE(FindText(headers, "\r\nLocation: " + target + "\r\n"), -1) << headers;
    }
}

TEST_F(HttpClientTest, ResponseHeaderTextIsNameValueLinesWithoutStatusLine) {
    Text headers;
    HttpRequestArgs args;
    args.responseHeaders = &headers;
    HttpRequest(server->Url("/r?header=X-First:%201&header=X-Second:%20two%20words"), args);
    ASSERT_FALSE(headers.empty());
    EXPECT_NE(headers.compare(0, 5, "HTTP/"), 0) << headers;
    const TextList lines = SplitText(headers, "\r\n");
    ASSERT_FALSE(lines.empty());
    for (const Text& line : lines) {
        if (!line.empty()) {
            EXPECT_NE(FindText(line, ": "), -1) << "not a header line: " << line;
        }
    }
    EXPECT_EQ(HeaderValue(lines, "X-First", 0), "1");
}

TEST_F(HttpClientTest, RequestHeadersOfEachCallShape) {
    const Text url = server->Url("/echo?echo=1");
    const TextList get = HeadLines(HttpGet(url));
    ASSERT_FALSE(get.empty());
    for (const Text& line : get) printf("GET   | %s\n", line.c_str());
    HttpRequestArgs args;
    const TextList request = HeadLines(HttpRequest(url, args));
    for (const Text& line : request) printf("REQ   | %s\n", line.c_str());
    args.cookies = "a=1; b=2; a=3";
    args.userAgent = "TestAgent/1";
    args.referer = "http://referer.invalid/page";
    const TextList full = HeadLines(HttpRequest(url, args));
    for (const Text& line : full) printf("FULL  | %s\n", line.c_str());
}

}  // namespace
