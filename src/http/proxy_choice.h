// Which proxy a request goes through, from what the system says: the user's
// settings (the ones the system's settings dialog writes, read through
// WinHttpGetIEProxyConfigForCurrentUser) and the machine's WinHTTP setting
// (what "netsh winhttp set proxy" writes, read through
// WinHttpGetDefaultProxyConfiguration).
//
// The user's auto-config script comes first: the system fetches and runs it
// for the request's URL (WinHttpGetProxyForUrl), and the proxy it names is
// opened as a named proxy. A proxy named by the user, or else by the
// machine, is opened as a named proxy too, even where automatic detection is
// also ticked (as it is by default): a proxy found on the local network
// never takes the place of one somebody chose, and Wine's automatic mode
// reads neither setting. Detection where nobody named a proxy, and a script
// that could not be run where nobody did, are left to the system's
// automatic mode.
#pragma once

#include "util/text.h"

// What the status line, the catalogue's message and a product's row say
// when the proxy answered 407: the user must give it credentials (in the
// system's settings), and no retry gets past it before that.
extern const char kProxyAuthenticationText[];  // "代理服务器需要身份验证"
constexpr int kProxyAuthenticationStatus = 407;

struct UserProxySettings {
    bool autoDetect = false;
    Text autoConfigUrl;  // empty: none
    Text proxy;          // "host:port", or "http=host:port;https=host:port" and the like; empty: none
    Text bypass;         // as the user wrote it ("<local>;*.example.com")
};

struct MachineProxySettings {
    Text proxy;  // empty: no named proxy
    Text bypass;
};

enum class ProxyWay {
    Automatic,  // the system's automatic mode (discovery and its own fallbacks)
    Named,      // server, bypassing what bypass names
    Direct,     // a named proxy list with no entry for this scheme
};

struct ProxyChoice {
    ProxyWay way = ProxyWay::Automatic;
    Text server;  // "host:port", Named only
    Text bypass;  // Named only
    // Whether the system may answer a proxy's or server's challenge with
    // the user's Windows logon (NTLM, Negotiate; never a password in plain
    // text): only where the user or the machine named the proxy, or the
    // user's own auto-config script chose it and the script came over https
    // (one fetched over http is anybody's on the way to write). Never in the
    // automatic mode: a proxy found by detection on the local network, or
    // by the system's own run of a script, is anybody's.
    bool mayLogOn = false;
};

// Whether the server of the user's auto-config script at scriptUrl may be
// answered with the Windows logon when it asks for one: only over https.
bool ScriptServerMayLogOn(const Text& scriptUrl);

// The entry of a WinHTTP proxy list for a request of the scheme: the
// "https=" (or "http=") entry, else the first entry without a scheme. An
// "http://" before the server is dropped; an entry for another protocol
// (socks=, ftp=) or a server given with another scheme is never taken.
// Empty when the list has none for the scheme, or when the entry is no
// plain host and port.
Text ProxyForScheme(const Text& list, bool secure);

// What the user's auto-config script said for a request's URL.
struct ScriptAnswer {
    bool answered = false;  // the script was fetched and run
    Text proxies;           // the proxies it named, in its order ("a:80;b:81"); empty: DIRECT
};

ProxyChoice ChooseProxy(const UserProxySettings& user, const MachineProxySettings& machine, bool secure,
                        const ScriptAnswer& script = ScriptAnswer());
