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
        {"the script's proxy before the user's", {true, pac, "p:1", "<local>"}, {"m:2", ""}, {true, "s:3;t:4"}, true,
         ProxyWay::Named, "s:3", "", true},
        {"the script says DIRECT", {false, pac, "p:1", ""}, {"m:2", ""}, direct, false, ProxyWay::Direct, "", "",
         false},
        {"a script not run: the user's proxy", {false, pac, "p:1", ""}, {"m:2", ""}, none, false, ProxyWay::Named,
         "p:1", "", true},
        {"a script not run, nothing named: the system's own try", {true, pac, "", ""}, {}, none, false,
         ProxyWay::Automatic, "", "", true},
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

}  // namespace
