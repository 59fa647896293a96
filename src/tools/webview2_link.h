// The WebView2 runtime bootstrapper's link and the publisher that must have
// signed it, both fixed at build time (see webview2_link.cpp).
#pragma once

#include "util/text.h"

// The WebView2 runtime bootstrapper link: its host is fixed at build time.
Text WebView2Link();

// The common name of the certificate that must have signed the bootstrapper:
// a valid signature alone would let anyone with a code-signing certificate
// (and a download that ignores certificate errors) have their program run.
Text WebView2Publisher();
