// The catalogue as it arrived, for the threads that show it and install
// from it: where the products come from and go, the catalogue's text and
// the names its rows show.
//
// How it is shared: the fetch thread builds one snapshot whole, before it
// hands it to the window thread (a sent message), and no one changes it
// afterwards: every reader holds it as std::shared_ptr<const
// CatalogueSnapshot>, and each thread that needs it is handed its own copy
// of that pointer before it starts. So no thread ever reads half-written
// catalogue state, and the snapshot lives as long as the last thread that
// reads it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/text.h"

// The folder the products are installed into, fixed in the program; every
// product's program file is this folder and its exeName.
constexpr char kProductInstallDir[] = "C:\\RArade\\";

struct CatalogueSnapshot {
    Text baseUrl;     // the products' origin, ending in "/": a product is baseUrl + exeName
    Text installDir;  // ends in "\"
    Text text;        // the catalogue in CP936; empty when none was taken
    // The display name of each usable line, in ParseCatalogue's order
    // (CatalogueDisplayNames): a name that code page 936 cannot write keeps
    // every letter.
    std::vector<std::wstring> names;
};

using SharedCatalogue = std::shared_ptr<const CatalogueSnapshot>;
