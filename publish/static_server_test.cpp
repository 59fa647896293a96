#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "serve_tool_test_support.h"
#include "static_server.h"

namespace fs = std::filesystem;

namespace {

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
        EXPECT_EQ(parsed.status, c.status) << c.target;
        if (c.relative) {
            EXPECT_EQ(parsed.relative, c.relative) << c.target;
        }
    }
}

// The real tool, started on any free port, serving a small folder.
class ServeTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dadude-serve-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "files");
        std::ofstream(dir_ / "launcherversion.html", std::ios::binary) << "0123456789abcdef0123456789abcdef";
        std::ofstream(dir_ / "files" / "big.bin", std::ios::binary) << std::string(300000, 'x');
        fs::create_directories(dir_ / "sub");

        port_ = StartServeTool(dir_.string(), pid_);
        ASSERT_GT(port_, 0) << "the tool printed no ready line with a port";
    }
    void TearDown() override {
        StopServeTool(pid_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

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
        Response r;
        char chunk[65536];
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return r;
            pending.append(chunk, static_cast<size_t>(n));
        }
        r.headers = pending.substr(0, end);
        pending.erase(0, end + 4);
        r.status = atoi(r.headers.c_str() + 9);
        const size_t cl = r.headers.find("Content-Length: ");
        const size_t length = head || cl == std::string::npos ? 0 : std::stoul(r.headers.substr(cl + 16));
        while (pending.size() < length) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
        }
        r.body = pending.substr(0, length);
        pending.erase(0, length);
        return r;
    }
    static void Send(int fd, const std::string& request) {
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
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
         "GET /launcherversion.html HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
         "HEAD /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = Read(fd, pending);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789abcdef0123456789abcdef");
    r = Read(fd, pending);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(300000, 'x'));
    r = Read(fd, pending, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("Content-Length: 300000"), std::string::npos);

    struct Case {
        const char* request;
        int status;
    };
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
    EXPECT_NE(r.headers.find("Connection: close"), std::string::npos);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed after Connection: close";
    close(fd);
}

TEST_F(ServeTool, CurlFetchesAFile) {
    const std::string out = (dir_ / "fetched").string();
    const std::string command = "curl -sf -o " + out + " http://127.0.0.1:" + std::to_string(port_) +
                                "/launcherversion.html";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "0123456789abcdef0123456789abcdef");
}

}  // namespace
