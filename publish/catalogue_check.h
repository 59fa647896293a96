// The vendor's check of a product catalogue (listAll.html) before it is put
// on the server: everything the program would silently skip or show wrongly
// is reported with its line number.
//
// The catalogue travels as UTF-8 and the program converts it to code page
// 936, so every line must be valid UTF-8 and representable there. Lines end
// in CR LF; fields are separated by "----"; field 1 is the product's name,
// field 2 its program file name (exeName), which must stay inside the
// install directory, be present in the server folder and appear only once.
#pragma once

#include <string>
#include <vector>

#include "util/text.h"

struct CatalogueProblem {
    int line;  // 1-based; lines counted by their CR LF ends
    std::string message;
};

// serverDir: the folder the catalogue is published in (the program fetches
// each product from beside the catalogue).
std::vector<CatalogueProblem> CheckCatalogueText(const Bytes& catalogue, const std::string& serverDir);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The text in code page 936, or false when some character has no
// representation there.
bool Utf8ToCp936Strict(const std::string& utf8, Text& cp936);
