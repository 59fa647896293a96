/*
 * Tests the static server at two levels: the parsing functions (ParseRequestTarget,
 * ParseRequestHead, AnswerRange) are checked against tables of cases, and the serve tool itself is
 * run as a child process on a free port over a temporary folder and driven through raw loopback
 * sockets. The ServeTool fixture fills the folder and starts the tool in SetUp, and stops it and
 * deletes the folder in TearDown. Connect, Send and Read let one test send many requests on a
 * single kept-alive connection. A `pending` buffer, shared across Read calls, carries bytes that
 * arrived after one answer over to the next. Send adds the listening Host to every request that
 * has none, because the server answers 421 to a request without a Host it knows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serve_tool_test_support.h"
#include "static_server.h"

namespace fs = std::filesystem;

namespace {

// relative is checked only when the case gives one. For "/" and "/files/" the parser already
// refuses with 404 while still reporting the path, so a folder path is refused before the folder
// is looked at.
TEST(ParseRequestTarget, DecodesAndRefusesEscapes) {
    struct Case {
        const char* target;
        int status;
        const char* relative;
    };
    const Case cases[] = {
        {"/launcherversion.html", 0, "launcherversion.html"},
        {"/files/a%20b.bin?x=1", 0, "files/a b.bin"},
        {"/", 404, ""},
        {"/files/", 404, "files/"},
        {"/../etc/passwd", 403, nullptr},
        {"/files/%2e%2e/%2e%2e/etc/passwd", 403, nullptr},
        {"/a\\..\\b", 403, nullptr},
        {"//etc/passwd", 403, nullptr},
        {"/c:/x", 403, nullptr},
        {"/a%00b", 403, nullptr},
        {"/a%zz", 400, nullptr},
        {"/a%4", 400, nullptr},
        {"http://x/y", 400, nullptr},
    };
    for (const Case& c : cases) {
        const ParsedTarget parsed = ParseRequestTarget(c.target);
        // The target is streamed into the failure message so a failing row names itself.
        EXPECT_EQ(parsed.status, c.status) << c.target;
        if (c.relative) {
            EXPECT_EQ(parsed.relative, c.relative) << c.target;
        }
    }
}

// A request's head, read before the folder is looked at: the request line
// decides first, then the Host, then the method, then the target.
TEST(ParseRequestHead, RefusesInOrderAndReadsWhatTheAnswerNeeds) {
    // The list is already lower-case, as ParseRequestHead expects; the request
    // "Relay.Example:8080" still matches it.
    const std::vector<std::string> hosts = {"127.0.0.1:5173", "relay.example:8080"};
    // keepAlive is checked on refusals as well. A broken request line (400) gives false, while a
    // refusal after the line was read (421, 405, 403, a bad escape) keeps the connection open.
    const struct {
        const char* name;
        std::string head;
        int status;
        bool keepAlive;
        const char* relative;  // checked when status is 0
    } cases[] = {
        {"a plain GET", "GET /files/a.bin HTTP/1.1\r\nHost: 127.0.0.1:5173", 0, true, "files/a.bin"},
        {"HEAD over HTTP/1.0 kept alive", "HEAD /a.html HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1:5173", 0,
         true, "a.html"},
        {"HTTP/1.0 closes by default", "GET /a.html HTTP/1.0\r\nHost: 127.0.0.1:5173", 0, false, "a.html"},
        {"HTTP/1.1 asked to close", "GET /a.html HTTP/1.1\r\nconnection: CLOSE\r\nHost: 127.0.0.1:5173", 0, false,
         "a.html"},
        {"no version", "GET /a.html\r\nHost: 127.0.0.1:5173", 400, false, nullptr},
        {"another protocol", "GET /a.html HTTP/2.0\r\nHost: 127.0.0.1:5173", 400, false, nullptr},
        {"no target", "GET  HTTP/1.1\r\nHost: 127.0.0.1:5173", 400, false, nullptr},
        {"an empty head", "", 400, false, nullptr},
        {"a bad request line before a foreign Host", "GET\r\nHost: rebound.example", 400, false, nullptr},
        {"a foreign Host before the method", "PUT /a.html HTTP/1.1\r\nHost: rebound.example", 421, true, nullptr},
        {"no Host", "GET /a.html HTTP/1.1", 421, true, nullptr},
        {"the relay's Host in capitals", "GET /a.html HTTP/1.1\r\nHOST: Relay.Example:8080", 0, true, "a.html"},
        {"a method it does not answer", "DELETE /a.html HTTP/1.1\r\nHost: 127.0.0.1:5173", 405, true, nullptr},
        {"lower-case method", "get /a.html HTTP/1.1\r\nHost: 127.0.0.1:5173", 405, true, nullptr},
        {"a target that leaves the folder", "GET /%2e%2e/x HTTP/1.1\r\nHost: 127.0.0.1:5173", 403, true, nullptr},
        {"a broken escape", "GET /a%zz HTTP/1.1\r\nHost: 127.0.0.1:5173", 400, true, nullptr},
    };
    // The rows show the order of checks. "GET" alone with a foreign Host gets 400, not 421. PUT
    // with a foreign Host gets 421, not 405.
    for (const auto& c : cases) {
        const RequestHead r = ParseRequestHead(c.head, hosts);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.keepAlive, c.keepAlive) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(r.relative, c.relative) << c.name;
        }
    }

    // What the answer needs from the headers: the body to read past and the
    // range with its guard, trimmed, whatever the names' case.
    const RequestHead r = ParseRequestHead(
        "GET /a.bin?x HTTP/1.1\r\nHost: 127.0.0.1:5173\r\ncontent-length:  12 \r\nRANGE: bytes=5-\r\n"
        "If-Range:\t\"a-b-c\"\r\n",
        hosts);
    // The target keeps its query and relative drops it. Header names match in any case, the padded
    // "  12 " becomes 12, and the tab before If-Range is trimmed while its quotes stay.
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/a.bin?x");
    EXPECT_EQ(r.relative, "a.bin");
    EXPECT_EQ(r.bodyLength, 12u);
    EXPECT_EQ(r.range, "bytes=5-");
    EXPECT_EQ(r.ifRange, "\"a-b-c\"");
    // With no Content-Length there is no body to skip.
    EXPECT_EQ(ParseRequestHead("GET /a HTTP/1.1\r\nHost: 127.0.0.1:5173", hosts).bodyLength, 0u);
}

// relative-style checks again: first and last are compared only for 206 rows.
TEST(AnswerRange, OneRangeOrTheWholeFile) {
    // These are the validators If-Range is compared with. A strong tag or this exact date lets the
    // range through.
    const std::string etag = "\"a-b-c\"", date = "Sun, 06 Nov 1994 08:49:37 GMT";
    struct Case {
        const char* range;
        const char* ifRange;
        unsigned long long size;
        int status;
        unsigned long long first, last;
    };
    // Worked on size 100: "bytes=-10" is a suffix and gives 90-99; "bytes=-1000" clamps to 0-99;
    // "bytes=40-1000" is cut to 99. A first byte at or past the size, "-0", or any range of an
    // empty file gives 416. Reversed, several, malformed or overflowing ranges are ignored and
    // give 200. A failed If-Range gives 200 even where the range alone would be 416.
    const Case cases[] = {
        {"", "", 100, 200, 0, 0},
        {"bytes=0-", "", 100, 206, 0, 99},
        {"bytes=40-", "", 100, 206, 40, 99},
        {"Bytes=40-49", "", 100, 206, 40, 49},
        {"bytes=40-1000", "", 100, 206, 40, 99},  // the end is cut to the file's
        {"bytes=99-99", "", 100, 206, 99, 99},
        {"bytes=-10", "", 100, 206, 90, 99},
        {"bytes=-1000", "", 100, 206, 0, 99},
        {"bytes=100-", "", 100, 416, 0, 0},
        {"bytes=100-200", "", 100, 416, 0, 0},
        {"bytes=-0", "", 100, 416, 0, 0},
        {"bytes=0-", "", 0, 416, 0, 0},
        {"bytes=-5", "", 0, 416, 0, 0},
        {"bytes=50-40", "", 100, 200, 0, 0},      // no valid range: ignored
        {"bytes=0-9,20-29", "", 100, 200, 0, 0},  // several: the whole file
        {"bytes=x-", "", 100, 200, 0, 0},
        {"bytes= 40-", "", 100, 200, 0, 0},
        {"bytes=40", "", 100, 200, 0, 0},
        {"bytes=--5", "", 100, 200, 0, 0},
        {"bytes=99999999999999999999-", "", 100, 200, 0, 0},  // past 64 bits
        {"items=0-9", "", 100, 200, 0, 0},
        {"bytes=40-", "\"a-b-c\"", 100, 206, 40, 99},
        {"bytes=40-", "Sun, 06 Nov 1994 08:49:37 GMT", 100, 206, 40, 99},
        {"bytes=40-", "\"a-b-d\"", 100, 200, 0, 0},   // another version
        {"bytes=40-", "W/\"a-b-c\"", 100, 200, 0, 0}, // a weak tag guards no range
        {"bytes=40-", "Mon, 07 Nov 1994 08:49:37 GMT", 100, 200, 0, 0},
        {"bytes=100-", "\"a-b-d\"", 100, 200, 0, 0},  // a changed file is sent whole, not refused
    };
    for (const Case& c : cases) {
        const RangeAnswer answer = AnswerRange(c.range, c.ifRange, c.size, etag, date);
        EXPECT_EQ(answer.status, c.status) << c.range << " " << c.ifRange;
        if (c.status == 206) {
            EXPECT_EQ(answer.first, c.first) << c.range;
            EXPECT_EQ(answer.last, c.last) << c.range;
        }
    }
}

// The real tool, started on any free port, serving a small folder.
class ServeTool : public ::testing::Test {
protected:
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array. big.bin's
    // 300000 bytes need several 65536-byte recv calls in Read, and "sub" is a directory so that a
    // 404 for a folder can be tested.
    void SetUp() override {
        char pattern[] = "/tmp/dadude-serve-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "files");
        std::ofstream(dir_ / "launcherversion.html", std::ios::binary) << "0123456789abcdef0123456789abcdef";
        std::ofstream(dir_ / "files" / "big.bin", std::ios::binary) << std::string(300000, 'x');
        fs::create_directories(dir_ / "sub");

        // A relay's Host besides its own, written in mixed case as a vendor may.
        port_ = StartServeTool(dir_.string(), pid_, "Relay.Example:8080");
        // A port of 0 or less means the tool did not start; the ASSERT ends the test here, in
        // SetUp.
        ASSERT_GT(port_, 0) << "the tool printed no ready line with a port";
    }
    void TearDown() override {
        // The tool is stopped before its folder is removed. The error_code overload keeps a failed
        // removal from throwing in TearDown.
        StopServeTool(pid_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Connects to IPv4 loopback on the port the tool reported. A failed connect is recorded but
    // the descriptor is still returned.
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    struct Response {
        int status = 0;
        std::string headers, body;
    };
    // Reads one response from fd (bodies by Content-Length; none for HEAD).
    static Response Read(int fd, std::string& pending, bool head = false) {
        // Returns status 0 when the connection ends before a whole head, which the caller's status
        // check then reports.
        Response r;
        char chunk[65536];
        size_t end;
        // Gathers bytes until the blank line that ends a head; pipelined answers may already be in
        // pending from an earlier recv.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return r;
            pending.append(chunk, static_cast<size_t>(n));
        }
        r.headers = pending.substr(0, end);
        // Drops the head and its 4-byte CR LF CR LF; what follows is this answer's body and
        // possibly later answers.
        pending.erase(0, end + 4);
        // The status code follows the 9 characters "HTTP/1.1 ", so atoi reads e.g. 200.
        r.status = atoi(r.headers.c_str() + 9);
        const size_t cl = r.headers.find("Content-Length: ");
        // The header name is matched exactly and the number starts 16 characters later. A HEAD
        // answer names the full length but carries no body, so length is 0 for it.
        const size_t length = head || cl == std::string::npos ? 0 : std::stoul(r.headers.substr(cl + 16));
        // If the connection closes early the body comes out short, and the caller's comparison
        // shows it.
        while (pending.size() < length) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
        }
        // Only this answer's body is taken; bytes past it stay in pending for the next Read.
        r.body = pending.substr(0, length);
        pending.erase(0, length);
        return r;
    }
    // Sends request, with the Host of the address the tool listens on
    // added to each request in it that names none (a request of these tests
    // that names its own Host is about that Host).
    void Send(int fd, const std::string& request) {
        // request may hold several requests back to back. Each head, up to its blank line, is
        // handled on its own.
        std::string sent;
        size_t at = 0;
        while (at < request.size()) {
            const size_t lineEnd = request.find("\r\n", at);
            size_t headEnd = request.find("\r\n\r\n", at);
            // A tail without a complete head is sent unchanged.
            if (lineEnd == std::string::npos || headEnd == std::string::npos) {
                sent += request.substr(at);
                break;
            }
            std::string head = request.substr(at, headEnd + 4 - at);
            // The check is case-sensitive, so tests about the Host header use a raw send instead.
            if (head.find("\r\nHost:") == std::string::npos) {
                head.insert(lineEnd - at + 2, "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n");
            }
            sent += head;
            at = headEnd + 4;
            // A body (by Content-Length) goes as it is.
            const size_t cl = head.find("Content-Length: ");
            // The body is copied by count, not scanned, so a body containing CR LF CR LF is never
            // taken for a head.
            if (cl != std::string::npos) {
                const size_t length = std::stoul(head.substr(cl + 16));
                sent += request.substr(at, length);
                at += length;
            }
        }
        // Everything goes in one send, so the server sees pipelined requests arriving together.
        ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    }

    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(ServeTool, AnswersRequestsOnOneKeptAliveConnection) {
    const int fd = Connect();
    std::string pending;
    // Pipelined: three requests sent at once, answered in order.
    Send(fd,
         "GET /launcherversion.html HTTP/1.1\r\n\r\n"
         "GET /files/big.bin HTTP/1.1\r\n\r\n"
         "HEAD /files/big.bin HTTP/1.1\r\n\r\n");
    // All three answers come back in request order through the shared pending buffer.
    Response r = Read(fd, pending);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789abcdef0123456789abcdef");
    r = Read(fd, pending);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(300000, 'x'));
    // Read is told this is a HEAD answer so it reads no body; Content-Length still gives the
    // file's full size.
    r = Read(fd, pending, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("Content-Length: 300000"), std::string::npos);

    struct Case {
        const char* request;
        int status;
    };
    // All these run on the same connection. The POST's 3-byte body must be skipped by the server,
    // or "abc" would corrupt the next request.
    const Case refusals[] = {
        {"GET /missing.html HTTP/1.1\r\n\r\n", 404},
        {"GET /sub HTTP/1.1\r\n\r\n", 404},  // a directory is no file
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 403},
        {"GET /files/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", 403},
        {"POST /launcherversion.html HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
    };
    for (const Case& c : refusals) {
        Send(fd, c.request);
        EXPECT_EQ(Read(fd, pending).status, c.status) << c.request;
    }
    // The connection is still usable after the refusals.
    Send(fd, "GET /launcherversion.html HTTP/1.1\r\nConnection: close\r\n\r\n");
    r = Read(fd, pending);
    EXPECT_EQ(r.status, 200);
    // The answer repeats Connection: close.
    EXPECT_NE(r.headers.find("Connection: close"), std::string::npos);
    char byte;
    // recv returning 0 is an orderly close by the server.
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed after Connection: close";
    close(fd);
}

// Header value from a response head, or "<absent>".
std::string Header(const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<absent>";
    // Skips the CR LF, the name and ": ". For "ETag" the value starts 8 characters after at.
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

TEST_F(ServeTool, AnswersARangeGuardedByItsValidators) {
    const int fd = Connect();
    std::string pending;
    Send(fd, "GET /files/big.bin HTTP/1.1\r\n\r\n");
    const Response whole = Read(fd, pending);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(Header(whole.headers, "Accept-Ranges"), "bytes");
    const std::string etag = Header(whole.headers, "ETag");
    const std::string date = Header(whole.headers, "Last-Modified");
    // A leading quote marks a strong tag, the kind If-Range accepts.
    ASSERT_EQ(etag.front(), '"');
    // 29 characters is the fixed HTTP date form, like the one used in the AnswerRange table.
    ASSERT_EQ(date.size(), 29u);

    struct Case {
        std::string extra;  // request headers
        int status;
        const char* contentRange;
        size_t bodySize;
    };
    const Case cases[] = {
        {"Range: bytes=299990-\r\n", 206, "bytes 299990-299999/300000", 10},
        {"Range: bytes=100-199\r\nIf-Range: " + etag + "\r\n", 206, "bytes 100-199/300000", 100},
        {"Range: bytes=100-\r\nIf-Range: " + date + "\r\n", 206, "bytes 100-299999/300000", 299900},
        {"Range: bytes=100-\r\nIf-Range: \"other\"\r\n", 200, "<absent>", 300000},
        {"Range: bytes=300000-\r\n", 416, "bytes */300000", 4 + strlen("Range Not Satisfiable") + 1},
    };
    for (const Case& c : cases) {
        Send(fd, "GET /files/big.bin HTTP/1.1\r\n" + c.extra + "\r\n");
        const Response r = Read(fd, pending);
        EXPECT_EQ(r.status, c.status) << c.extra;
        EXPECT_EQ(Header(r.headers, "Content-Range"), c.contentRange) << c.extra;
        // Every answer, including 200 and 416, carries the same tag and Accept-Ranges, so a client
        // can resume after any of them.
        EXPECT_EQ(Header(r.headers, "ETag"), etag) << c.extra;
        EXPECT_EQ(Header(r.headers, "Accept-Ranges"), "bytes") << c.extra;
        EXPECT_EQ(r.body.size(), c.bodySize) << c.extra;
        if (c.status == 206) {
            // Skips "bytes " so stoul reads the first byte of the range, e.g. 100.
            const size_t first = std::stoul(c.contentRange + 6);
            EXPECT_EQ(r.body, whole.body.substr(first, c.bodySize)) << c.extra;
        }
    }
    // The file rewritten: its tag changes, and a range guarded by the old
    // one gets the new file whole.
    std::ofstream(dir_ / "files" / "big.bin", std::ios::binary) << std::string(300001, 'y');
    Send(fd, "GET /files/big.bin HTTP/1.1\r\nRange: bytes=100-\r\nIf-Range: " + etag + "\r\n\r\n");
    const Response changed = Read(fd, pending);
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(Header(changed.headers, "ETag"), etag);
    EXPECT_EQ(changed.body, std::string(300001, 'y'));
    close(fd);
}

// Only plain files of the folder, reached without a link, never a dot-file
// or a key, and only to requests for the address it listens on.
TEST_F(ServeTool, ServesOnlyPlainFilesToItsOwnHost) {
    // The outside folder sits next to the temporary folder. TearDown does not remove it, so the
    // test does at its end.
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt", std::ios::binary) << "secret";
    // Three links: to a file outside, to a folder outside, and to a file inside. All must give
    // 404.
    fs::create_symlink(outside / "secret.txt", dir_ / "linked.txt");
    fs::create_directory_symlink(outside, dir_ / "linkdir");
    fs::create_symlink(dir_ / "launcherversion.html", dir_ / "inside-link.html");
    std::ofstream(dir_ / ".hidden", std::ios::binary) << "dot";
    fs::create_directories(dir_ / ".git");
    std::ofstream(dir_ / ".git" / "config", std::ios::binary) << "dot folder";
    std::ofstream(dir_ / "vendor.key", std::ios::binary) << "private";
    std::ofstream(dir_ / "files" / "CERT.PEM", std::ios::binary) << "private";
    // A FIFO is no regular file, so it must give 404 like the other non-files.
    ASSERT_EQ(mkfifo((dir_ / "fifo.html").c_str(), 0644), 0);
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"a plain file", "GET /launcherversion.html HTTP/1.1\r\n\r\n", 200},
        {"a link out of the folder", "GET /linked.txt HTTP/1.1\r\n\r\n", 404},
        {"a folder that is a link", "GET /linkdir/secret.txt HTTP/1.1\r\n\r\n", 404},
        {"a link even to a file inside", "GET /inside-link.html HTTP/1.1\r\n\r\n", 404},
        {"a dot-file", "GET /.hidden HTTP/1.1\r\n\r\n", 404},
        {"below a dot-folder", "GET /.git/config HTTP/1.1\r\n\r\n", 404},
        {"the vendor's key", "GET /vendor.key HTTP/1.1\r\n\r\n", 404},
        {"a certificate's key", "GET /files/CERT.PEM HTTP/1.1\r\n\r\n", 404},
        {"a FIFO does not hold the answer", "GET /fifo.html HTTP/1.1\r\n\r\n", 404},
    };
    const int fd = Connect();
    std::string pending;
    for (const auto& c : cases) {
        Send(fd, c.request);
        const Response r = Read(fd, pending);
        EXPECT_EQ(r.status, c.status) << c.name;
        // No refusal may carry any of the protected content in its body.
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.name;
            EXPECT_EQ(r.body.find("private"), std::string::npos) << c.name;
        }
    }

    // The Host, sent exactly as written here (none added): the file to the
    // address and port it listens on and to the --host it was given, both
    // without regard to case or the blanks around the value; to any other
    // Host, or none, 421 and not a byte of the file.
    const std::string port = std::to_string(port_);
    const std::string file = "0123456789abcdef0123456789abcdef";
    // The exact 421 body, compared byte for byte below.
    const std::string misdirected = "421 Misdirected Request\n";
    const struct {
        const char* name;
        std::string hostLine;  // the Host header line, CR LF included, or none
        int status;
    } hosts[] = {
        {"its own address and port", "Host: 127.0.0.1:" + port + "\r\n", 200},
        {"the header's name in other capitals", "hOST: 127.0.0.1:" + port + "\r\n", 200},
        {"blanks around the value", "Host: \t 127.0.0.1:" + port + " \t\r\n", 200},
        {"the --host it was given, in other capitals", "Host: RELAY.example:8080\r\n", 200},
        {"the --host as it was given", "Host: Relay.Example:8080\r\n", 200},
        {"no Host at all", "", 421},
        {"an empty Host", "Host: \r\n", 421},
        {"its address without the port", "Host: 127.0.0.1\r\n", 421},
        {"another name for the address", "Host: rebound.example:" + port + "\r\n", 421},
        {"another port", "Host: 127.0.0.1:1\r\n", 421},
        {"the --host's name on another port", "Host: relay.example:8081\r\n", 421},
        {"the --host's name without its port", "Host: relay.example\r\n", 421},
        {"its own address and port with more after it", "Host: 127.0.0.1:" + port + ".rebound.example\r\n", 421},
        {"its own address and port as a prefix of the name", "Host: 127.0.0.1:" + port + "0\r\n", 421},
    };
    // A raw send, so the Host line goes exactly as written, or is left out.
    for (const auto& h : hosts) {
        const std::string request = "GET /launcherversion.html HTTP/1.1\r\n" + h.hostLine + "\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size())) << h.name;
        const Response r = Read(fd, pending);
        EXPECT_EQ(r.status, h.status) << h.name;
        // A refused Host gets only the plain-text 421 body, never the file.
        EXPECT_EQ(r.body, h.status == 200 ? file : misdirected) << h.name;
        EXPECT_NE(r.headers.find(h.status == 200 ? "Content-Type: text/html\r\n" : "Content-Type: text/plain\r\n"),
                  std::string::npos)
            << h.name << ": " << r.headers;
    }
    close(fd);
    // Removes the outside folder, which TearDown does not cover.
    fs::remove_all(outside);
}

TEST_F(ServeTool, CurlFetchesAFile) {
    const std::string out = (dir_ / "fetched").string();
    const std::string command = "curl -sf -o " + out + " http://127.0.0.1:" + std::to_string(port_) +
                                "/launcherversion.html";
    // A zero result needs both the shell and curl to succeed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "0123456789abcdef0123456789abcdef");
}

}  // namespace
