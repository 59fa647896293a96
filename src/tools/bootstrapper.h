// The decisions behind fetching the WebView2 runtime bootstrapper, kept free
// of Win32 so they can be tested natively: the redirect answer's target,
// which locations may be followed, which answers are saved, and the names
// of the private folders a download goes into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/text.h"

// The text between the first occurrence of left and the next occurrence of
// right after it, ASCII letter case ignored in both searches, with half-width
// (0x20) and full-width (0xA1 0xA1) spaces trimmed at both ends. Tabs, CR and
// LF stay. "" when any argument is empty or a marker is missing.
Text TrimmedTextBetween(const Text& text, const Text& left, const Text& right);

// The target of a redirect answer: the value of its "Location" header line
// (name in any letter case, value trimmed of spaces), or "" when the status
// is not exactly 301 or the header is missing or not ended by CR LF. Only a
// header line counts, so "Content-Location" is never taken for it.
Text RedirectLocation(int status, const Text& responseHeaders);

// True when location may be followed to fetch the bootstrapper that link
// redirected to. It must be an absolute https URL whose authority is a
// host name and at most a port: no user name or password ("@"), no IPv6
// literal, no escapes, backslashes or other characters that URL parsers
// read differently. The port, written or implied (443), must be the link's.
// Host names compare without regard to ASCII case; empty labels (a leading,
// doubled or trailing dot) are refused. The host must be
//   - the registrable domain of the link's host or a name under it
//     (go.microsoft.com: microsoft.com and *.microsoft.com, never
//     evilmicrosoft.com or microsoft.com.evil.net). The registrable domain
//     is the host's last two labels, or its last three when the last is a
//     two-letter country code and the one before it a generic second level
//     (co, com, net, org, gov, edu, ac), as in microsoft.co.uk;
//   - exactly the link's host when that is an IP literal (a last label of
//     digits), which has no domain to share;
//   - or one of Microsoft's download hosts that its link is known to send
//     the bootstrapper from (a fixed list, port 443).
bool IsBootstrapperLocation(const Text& location, const Text& link);

// The original file name Microsoft's version resource gives the WebView2
// runtime bootstrapper; a program signed by the same publisher under any
// other name (an older tool, an installer of something else) is not run.
constexpr char kBootstrapperOriginalName[] = "MicrosoftEdgeWebview2Setup.exe";

// The largest bootstrapper taken (the real one is about 2 MB).
constexpr size_t kMaxBootstrapperBytes = size_t(16) << 20;

// True when the download's answer may be the bootstrapper: status exactly
// 200 and a body that is neither empty nor over kMaxBootstrapperBytes. An
// error page (404, 500...) is never saved, let alone started.
bool IsBootstrapperDownload(int status, const Bytes& body);

// The name of the private folder a bootstrapper is downloaded into for one
// repair, "DAdude-WebView2-" followed by random as 16 lower-case hex digits.
Text BootstrapperFolderName(uint64_t random);

// True only for a name BootstrapperFolderName can give: leftovers of earlier
// repairs are recognised by it, and nothing else is ever removed.
bool IsBootstrapperFolderName(const Text& name);
