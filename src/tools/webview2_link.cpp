// Kept in a file of its own: the end-to-end build compiles this one file
// again with DADUDE_WEBVIEW2_HOST_OVERRIDE naming a local test server and
// DADUDE_WEBVIEW2_PUBLISHER_OVERRIDE naming its test signer, and its copy
// then takes the place of this one when the test program links.
#include "build_config.h"
#include "tools/webview2_link.h"

#ifdef DADUDE_WEBVIEW2_HOST_OVERRIDE
#define DADUDE_WEBVIEW2_LINK_HOST DADUDE_WEBVIEW2_HOST_OVERRIDE
#else
#define DADUDE_WEBVIEW2_LINK_HOST DADUDE_WEBVIEW2_HOST
#endif

// Microsoft signs the bootstrapper with a certificate of this common name.
#ifdef DADUDE_WEBVIEW2_PUBLISHER_OVERRIDE
#define DADUDE_WEBVIEW2_SIGNER DADUDE_WEBVIEW2_PUBLISHER_OVERRIDE
#else
#define DADUDE_WEBVIEW2_SIGNER "Microsoft Corporation"
#endif

Text WebView2Link() { return "https://" DADUDE_WEBVIEW2_LINK_HOST "/fwlink/p/?LinkId=2124703"; }

Text WebView2Publisher() { return DADUDE_WEBVIEW2_SIGNER; }
