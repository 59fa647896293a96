// Starts tests/http/test_server.py from a Windows test program under Wine.
//
// How it works: Wine starts a Unix program through CreateProcess, but hands
// back no handle that can be waited on or terminated. So the program listens
// on a loopback port and passes it to the server; the server connects back,
// reports its ports in one line and keeps that connection open. Closing the
// connection (or the test program dying) makes the server exit.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "util/encoding_win.h"
#include "util/handle_win.h"

struct SocketTraits {
    using Type = SOCKET;
    static Type Empty() { return INVALID_SOCKET; }
    static void Close(Type s) { ::closesocket(s); }
};
using Socket = UniqueHandle<SocketTraits>;

class TestServer {
public:
    int httpPort = 0;
    int httpsPort = 0;
    int silentPort = 0;   // accepts, never answers
    int refusedPort = 0;  // nothing listens there

    // Empty when the server runs, otherwise what went wrong.
    std::string Start() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "WSAStartup failed";
        Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (!listener || bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener.Get(), 1) != 0 ||
            getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return "cannot listen on loopback";
        }

        std::wstring command = L"/usr/bin/python3 \"" + Widen(DADUDE_SOURCE_DIR) +
                               L"/tests/http/test_server.py\" --report-port " +
                               std::to_wstring(ntohs(address.sin_port));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return "cannot start /usr/bin/python3 (error " + std::to_string(GetLastError()) + ")";
        }
        KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);

        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener.Get(), &ready);
        timeval wait{30, 0};  // python start-up plus making a key pair
        if (select(0, &ready, nullptr, nullptr, &wait) != 1) return "the test server did not report";
        lifeline_.Reset(accept(listener.Get(), nullptr, nullptr));
        if (!lifeline_) return "accept failed";

        std::string line;
        char c = 0;
        while (line.size() < 200 && recv(lifeline_.Get(), &c, 1, 0) == 1 && c != '\n') line += c;
        if (sscanf(line.c_str(), "http=%d https=%d silent=%d refused=%d", &httpPort, &httpsPort, &silentPort,
                   &refusedPort) != 4) {
            return "unexpected report: " + line;
        }
        return std::string();
    }

    // Closing the lifeline ends the server.
    void Stop() { lifeline_.Reset(); }

    Text Url(const Text& pathAndQuery) const { return UrlFor("http", httpPort, pathAndQuery); }
    Text SecureUrl(const Text& pathAndQuery) const { return UrlFor("https", httpsPort, pathAndQuery); }
    static Text UrlFor(const char* scheme, int port, const Text& pathAndQuery) {
        return Text(scheme) + "://127.0.0.1:" + std::to_string(port) + pathAndQuery;
    }

private:
    Socket lifeline_;
};
