#include <gtest/gtest.h>

#include "http/proxy_choice.h"

namespace {

// A proxy list as the system's settings hold it: one server for every
// scheme, or one per scheme; only an entry a request of the scheme may use
// is ever taken.
TEST(ProxyForScheme, TheSchemesEntryOrTheFirstWithoutAScheme) {
    const struct {
        const char* list;
        const char* http;
        const char* https;
    } cases[] = {
        {"", "", ""},
        {"proxy:8080", "proxy:8080", "proxy:8080"},
        {"  proxy:8080 ; ", "proxy:8080", "proxy:8080"},
        {"http://proxy:8080", "proxy:8080", "proxy:8080"},
        {"HTTP://proxy:8080/", "proxy:8080", "proxy:8080"},
        {"http=a:1;https=b:2", "a:1", "b:2"},
        {"HTTPS=b:2 HTTP=a:1", "a:1", "b:2"},
        {"http=a:1", "a:1", ""},               // no https entry: an https request goes direct
        {"https=b:2;c:3", "c:3", "b:2"},       // the entry without a scheme serves the rest
        {"c:3;d:4", "c:3", "c:3"},             // the first one
        {"socks=s:1080", "", ""},              // WinHTTP speaks no SOCKS
        {"ftp=f:21;socks=s:1;x:9", "x:9", "x:9"},
        {"http=socks://s:1;https=https://t:2", "", ""},  // another protocol to the proxy
        {"http=", "", ""},
        {"http=user:pw@p:1", "", ""},          // user information is no server
        {"p:1/path", "", ""},
        {"bad/entry;p:1", "", ""},             // the first bare entry counts, usable or not
        {"[::1]:3128", "[::1]:3128", "[::1]:3128"},
        {":8080", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyForScheme(c.list, false), c.http) << '"' << c.list << '"';
        EXPECT_EQ(ProxyForScheme(c.list, true), c.https) << '"' << c.list << '"';
    }
}

// The user's script first, then a named proxy (the user's before the
// machine's, either before detection), then the system's automatic mode.
// A script that could not be run gives way to a named proxy. The Windows
// logon is offered only to a proxy somebody configured, never to one found
// on the network.
TEST(ChooseProxy, TheScriptThenANamedProxyBeforeDetectionTheUsersBeforeTheMachines) {
    const Text pac = "http://wpad/proxy.pac";
    const ScriptAnswer none;
    const ScriptAnswer direct{true, ""};
    const struct {
        const char* what;
        UserProxySettings user;
        MachineProxySettings machine;
        ScriptAnswer script;
        bool secure;
        ProxyWay way;
        const char* server;
        const char* bypass;
        bool mayLogOn;
    } cases[] = {
        {"nothing set", {}, {}, none, false, ProxyWay::Automatic, "", "", false},
        {"detection only", {true, "", "", ""}, {}, none, false, ProxyWay::Automatic, "", "", false},
        {"the user's proxy before detection", {true, "", "p:1", "<local>"}, {}, none, false, ProxyWay::Named, "p:1",
         "<local>", true},
        // The script came over http: whoever sits on the way could have
        // written it, so its proxy is nobody's to take the logon.
        {"the script's proxy before the user's", {true, pac, "p:1", "<local>"}, {"m:2", ""}, {true, "s:3;t:4"}, true,
         ProxyWay::Named, "s:3", "", false},
        {"the script says DIRECT", {false, pac, "p:1", ""}, {"m:2", ""}, direct, false, ProxyWay::Direct, "", "",
         false},
        {"a script not run: the user's proxy", {false, pac, "p:1", ""}, {"m:2", ""}, none, false, ProxyWay::Named,
         "p:1", "", true},
        {"a script not run, nothing named: the system's own try", {true, pac, "", ""}, {}, none, false,
         ProxyWay::Automatic, "", "", false},
        {"a script's answer with no server: the machine's proxy", {false, pac, "", ""}, {"m:2", ""},
         {true, "socks=s:3"}, false, ProxyWay::Named, "m:2", "", true},
        {"an answer without a script is nobody's", {false, "", "", ""}, {}, {true, "s:3"}, false,
         ProxyWay::Automatic, "", "", false},
        {"the user's proxy before the machine's", {false, "", "p:1", "<local>"}, {"m:2", "x"}, none, false,
         ProxyWay::Named, "p:1", "<local>", true},
        {"the user's proxy for another scheme", {false, "", "https=p:1", "<local>"}, {"m:2", ""}, none, false,
         ProxyWay::Direct, "", "", false},
        {"the machine's proxy", {}, {"m:2", "*.local"}, none, true, ProxyWay::Named, "m:2", "*.local", true},
        {"the machine's proxy before detection", {true, "", "", ""}, {"m:2", ""}, none, false, ProxyWay::Named, "m:2",
         "", true},
        {"the machine's per scheme", {}, {"http=m:2", ""}, none, true, ProxyWay::Direct, "", "", false},
    };
    for (const auto& c : cases) {
        const ProxyChoice choice = ChooseProxy(c.user, c.machine, c.secure, c.script);
        EXPECT_EQ(static_cast<int>(choice.way), static_cast<int>(c.way)) << c.what;
        EXPECT_EQ(choice.server, c.server) << c.what;
        EXPECT_EQ(choice.bypass, c.bypass) << c.what;
        EXPECT_EQ(choice.mayLogOn, c.mayLogOn) << c.what;
    }
}

// Who may be answered with the user's Windows logon when it asks (407 with
// NTLM or Negotiate): a proxy the user or the machine named, or the one the
// user's script chose when the script itself came over https. Nothing the
// system found on the local network (detection, or a script it found
// there), and no script that anybody on the way could have written.
TEST(ChooseProxy, TheLogonGoesOnlyToAProxySomebodyChoseOverASafePath) {
    const ScriptAnswer none;
    const ScriptAnswer proxy{true, "s:3"};
    const struct {
        const char* what;
        UserProxySettings user;
        MachineProxySettings machine;
        ScriptAnswer script;
        ProxyWay way;
        bool mayLogOn;
    } cases[] = {
        {"the user's proxy", {false, "", "p:1", ""}, {}, none, ProxyWay::Named, true},
        {"the machine's proxy", {}, {"m:2", ""}, none, ProxyWay::Named, true},
        {"a script over https", {false, "https://corp/proxy.pac", "", ""}, {}, proxy, ProxyWay::Named, true},
        {"a script over HTTPS in capitals", {false, "HTTPS://corp/proxy.pac", "", ""}, {}, proxy, ProxyWay::Named,
         true},
        {"a script over http", {false, "http://corp/proxy.pac", "", ""}, {}, proxy, ProxyWay::Named, false},
        {"a script over http, detection ticked", {true, "http://corp/proxy.pac", "", ""}, {}, proxy, ProxyWay::Named,
         false},
        {"a script from a file", {false, "file://c:/proxy.pac", "", ""}, {}, proxy, ProxyWay::Named, false},
        {"a script named 'https' without its colon and slashes", {false, "httpsx://corp/p.pac", "", ""}, {}, proxy,
         ProxyWay::Named, false},
        // What the system's automatic mode finds is not known here: with
        // detection ticked it may be any proxy on the local network, and it
        // follows its own settings per network interface; a script that
        // could not be run here is tried again by the system.
        {"detection", {true, "", "", ""}, {}, none, ProxyWay::Automatic, false},
        {"an https script not run, detection ticked", {true, "https://corp/proxy.pac", "", ""}, {}, none,
         ProxyWay::Automatic, false},
        {"an http script not run, no detection", {false, "http://corp/proxy.pac", "", ""}, {}, none,
         ProxyWay::Automatic, false},
        {"an https script not run, no detection", {false, "https://corp/p.pac", "", ""}, {}, none, ProxyWay::Automatic,
         false},
        {"an http script not run, the user's proxy instead", {true, "http://corp/proxy.pac", "p:1", ""}, {}, none,
         ProxyWay::Named, true},
    };
    for (const auto& c : cases) {
        for (const bool secure : {false, true}) {
            const ProxyChoice choice = ChooseProxy(c.user, c.machine, secure, c.script);
            EXPECT_EQ(static_cast<int>(choice.way), static_cast<int>(c.way)) << c.what;
            EXPECT_EQ(choice.mayLogOn, c.mayLogOn) << c.what << (secure ? " (https request)" : " (http request)");
        }
    }
}

// The script's own server may take the logon only when it is reached over
// https.
TEST(ScriptServerMayLogOn, OnlyOverHttps) {
    const struct {
        const char* url;
        bool mayLogOn;
    } cases[] = {
        {"https://corp/proxy.pac", true}, {"HTTPS://corp/proxy.pac", true}, {"Https://corp/p.pac", true},
        {"http://corp/proxy.pac", false}, {"http://https/proxy.pac", false}, {"file://c:/proxy.pac", false},
        {"https:corp/proxy.pac", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptServerMayLogOn(c.url), c.mayLogOn) << c.url;
}

}  // namespace
