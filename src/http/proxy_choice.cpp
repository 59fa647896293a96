#include "http/proxy_choice.h"

#include "util/ascii.h"

const char kProxyAuthenticationText[] = "代理服务器需要身份验证";

namespace {

bool IsSeparator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A host name or address and an optional port: letters, digits, '.', '-',
// '_', and the brackets and colons of an IPv6 address. Anything else (a
// path, user information, spaces) is no server WinHTTP should be given.
bool IsPlainServer(const Text& server) {
    if (server.empty() || server.size() > 261) return false;
    for (char c : server) {
        const bool plain = IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!plain) return false;
    }
    return server.front() != ':';
}

// The server of an entry without its "http://"; empty for another scheme.
Text ServerOf(const Text& value) {
    const size_t scheme = value.find("://");
    if (scheme == Text::npos) return IsPlainServer(value) ? value : Text();
    if (AsciiLower(value.substr(0, scheme)) != "http") return Text();
    Text server = value.substr(scheme + 3);
    if (!server.empty() && server.back() == '/') server.pop_back();
    return IsPlainServer(server) ? server : Text();
}

}  // namespace

Text ProxyForScheme(const Text& list, bool secure) {
    const Text wanted = secure ? "https" : "http";
    Text bare;
    bool bareSeen = false;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && IsSeparator(list[at])) ++at;
        size_t end = at;
        while (end < list.size() && !IsSeparator(list[end])) ++end;
        if (end == at) break;
        const Text entry = list.substr(at, end - at);
        at = end;
        const size_t equals = entry.find('=');
        if (equals == Text::npos) {
            // The first entry without a scheme counts, usable or not.
            if (!bareSeen) bare = ServerOf(entry);
            bareSeen = true;
            continue;
        }
        if (AsciiLower(entry.substr(0, equals)) == wanted) return ServerOf(entry.substr(equals + 1));
    }
    return bare;
}

bool ScriptServerMayLogOn(const Text& scriptUrl) { return AsciiLower(scriptUrl.substr(0, 8)) == "https://"; }

ProxyChoice ChooseProxy(const UserProxySettings& user, const MachineProxySettings& machine, bool secure,
                        const ScriptAnswer& script) {
    ProxyChoice choice;
    const bool hasScript = !user.autoConfigUrl.empty();
    // The user's own script names the user's proxy: the first it gives (the
    // others are its fall-backs, which WinHTTP does not try in turn), or
    // none for DIRECT. An answer with no usable server counts as none.
    if (hasScript && script.answered) {
        if (script.proxies.empty()) {
            choice.way = ProxyWay::Direct;
            return choice;
        }
        choice.server = ProxyForScheme(script.proxies, secure);
        if (!choice.server.empty()) {
            choice.way = ProxyWay::Named;
            choice.mayLogOn = ScriptServerMayLogOn(user.autoConfigUrl);
            return choice;
        }
    }
    // A proxy somebody named comes before detection, and stands in for a
    // script that could not be run: a proxy found on the local network must
    // not take the place of the one the user or the administrator chose.
    const bool userNames = !user.proxy.empty();
    if (!userNames && machine.proxy.empty()) {
        // Detection, or nothing; the system's automatic mode may still run
        // the user's script itself. Whatever proxy it finds is not known
        // here, so it gets no logon.
        return choice;
    }
    const Text& list = userNames ? user.proxy : machine.proxy;
    choice.server = ProxyForScheme(list, secure);
    choice.way = choice.server.empty() ? ProxyWay::Direct : ProxyWay::Named;
    choice.bypass = choice.server.empty() ? Text() : (userNames ? user.bypass : machine.bypass);
    choice.mayLogOn = !choice.server.empty();
    return choice;
}
