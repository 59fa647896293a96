// The system's proxy settings for a request: the user's Internet settings
// (a named proxy, automatic detection, the auto-config script, which the
// system fetches and runs) and the machine's WinHTTP setting, read for each
// request and decided by ChooseProxy (proxy_choice.h). How the request's
// session then goes, and whether it may give the Windows logon, is the
// client's (http_client_win.cpp).
#pragma once

#include "http/proxy_choice.h"
#include "util/text.h"

// The proxy for a request of url (secure: an https URL), from the user's
// settings (and the user's script's answer for url) and the machine's
// WinHTTP setting. Settings that cannot be read count as none.
ProxyChoice SystemProxyChoice(const Text& url, bool secure);
