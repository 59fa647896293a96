// Fetching the catalogue: "listAll.html" from the update server (with a
// vendor key also "listAllsign.html", whose signature and release floor it
// must pass), converted to CP936 with the names as the server wrote them,
// and handed to the main window as one CatalogueSnapshot.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "catalogue/catalogue_snapshot.h"
#include "util/text.h"

// What the fetch thread sends to the window with the message it was given:
// lParam points at it, valid only while the window handles that sent message.
struct ArrivedCatalogue {
    SharedCatalogue catalogue;  // never null; its text is empty when no catalogue was taken
    bool proxyAsked = false;    // no catalogue because a proxy asked for credentials
};

// Starts the fetch on a thread of its own, so that the window is on screen
// (and can be closed) however long the server takes; when it is done the
// thread sends message to window with an ArrivedCatalogue. False when no
// thread could be started: then nothing is sent.
bool StartCatalogueFetch(HWND window, UINT message);

// The display name of each usable line of the catalogue (in ParseCatalogue's
// order), converted straight from the UTF-8 that the server sent (utf8, with
// cp936 its CP936 form): a name that code page 936 cannot write keeps every
// letter for the list and the shortcut; one that it writes is its CP936
// text widened, as ever.
std::vector<std::wstring> CatalogueDisplayNames(const Bytes& utf8, const Text& cp936);
