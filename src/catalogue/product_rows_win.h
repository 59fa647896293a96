// Filling the product list and the state poll: the catalogue thread adds a
// row per usable catalogue line, removes the partial downloads left too
// long, starts the thread that hashes the installed program files, and then
// polls the rows being downloaded and applies the hashes' results for the
// rest of the run.
#pragma once

#include "catalogue/shown_catalogue_win.h"

// Starts the catalogue thread for shown (its list bound, its catalogue the
// one that arrived, with a text). Window thread, once; false when no thread
// could be started.
bool StartProductRows(const ShownCatalogue& shown);
