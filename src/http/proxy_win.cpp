#include "http/proxy_win.h"

#include <mutex>

#include "util/encoding_win.h"
#include "util/handle_win.h"

namespace {

// A text the system allocated for a proxy setting, freed.
Text TakeSystemText(LPWSTR text) {
    if (!text) return Text();
    const Text narrow = Narrow(text);
    GlobalFree(text);
    return narrow;
}

// How long a script that could not be fetched or run is not asked again.
constexpr ULONGLONG kProxyScriptRestMs = 60 * 1000;
// The script's download: connect, send and receive, each.
constexpr int kProxyScriptTimeoutMs = 5000;

// The user's auto-config script's answer for url, fetched and run by the
// system on a session of its own that goes direct (the script's address is
// reached without a proxy). A script that could not be fetched or run rests
// for a minute, so that one out of reach (a laptop away from its office)
// costs one wait, not one a request.
ScriptAnswer RunProxyScript(const Text& scriptUrl, const Text& url) {
    static std::mutex restMutex;
    static Text restingScript;
    static ULONGLONG restingSince = 0;
    {
        std::lock_guard<std::mutex> lock(restMutex);
        if (restingScript == scriptUrl && GetTickCount64() - restingSince < kProxyScriptRestMs) return ScriptAnswer();
    }
    ScriptAnswer answer;
    WinHttpHandle session(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session) {
        WinHttpSetTimeouts(session.Get(), kProxyScriptTimeoutMs, kProxyScriptTimeoutMs, kProxyScriptTimeoutMs,
                           kProxyScriptTimeoutMs);
        const std::wstring script = Widen(scriptUrl);
        const std::wstring target = Widen(url);
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
        // The script's own server may take the Windows logon only over
        // https: over http anybody on the way could ask for it.
        options.fAutoLogonIfChallenged = ScriptServerMayLogOn(scriptUrl) ? TRUE : FALSE;
        WINHTTP_PROXY_INFO info{};
        if (WinHttpGetProxyForUrl(session.Get(), target.c_str(), &options, &info)) {
            Text proxies = TakeSystemText(info.lpszProxy);
            if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
            answer.answered = true;
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) answer.proxies = std::move(proxies);
        }
    }
    std::lock_guard<std::mutex> lock(restMutex);
    if (answer.answered) {
        if (restingScript == scriptUrl) restingScript.clear();
    } else {
        restingScript = scriptUrl;
        restingSince = GetTickCount64();
    }
    return answer;
}

}  // namespace

ProxyChoice SystemProxyChoice(const Text& url, bool secure) {
    UserProxySettings user;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        user.autoDetect = config.fAutoDetect != FALSE;
        user.autoConfigUrl = TakeSystemText(config.lpszAutoConfigUrl);
        user.proxy = TakeSystemText(config.lpszProxy);
        user.bypass = TakeSystemText(config.lpszProxyBypass);
    }
    MachineProxySettings machine;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetDefaultProxyConfiguration(&info)) {
        Text proxy = TakeSystemText(info.lpszProxy);
        Text bypass = TakeSystemText(info.lpszProxyBypass);
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
            machine.proxy = std::move(proxy);
            machine.bypass = std::move(bypass);
        }
    }
    const ScriptAnswer script = user.autoConfigUrl.empty() ? ScriptAnswer() : RunProxyScript(user.autoConfigUrl, url);
    return ChooseProxy(user, machine, secure, script);
}
