// Reading a program's version resource (the VS_VERSIONINFO block that
// Windows keeps as its RT_VERSION resource) without Win32, so that what a
// downloaded file says of itself can be checked and the reading tested.
//
// The block is a tree of nodes, each a 16-bit little-endian length (the
// node with its children, without trailing padding), a value length, a type
// (1: text, whose value length counts UTF-16 units; 0: binary, counted in
// bytes), a NUL-ended UTF-16 key, padding to a 4-byte boundary of the block,
// the value, padding, then the children. The root "VS_VERSION_INFO" holds
// the fixed file information as its value; its child "StringFileInfo" holds
// one table per language and code page (key such as "040904b0"), whose
// children are the strings: key "OriginalFilename", value the file name.
#pragma once

#include <string>
#include <vector>

#include "util/text.h"

// The values of the string key (ASCII) in every string table of the block,
// in order, each up to its first NUL. Empty when the block is malformed:
// a node that runs past its parent or the block, a key without its NUL, a
// root that is not VS_VERSION_INFO. Only strings of a string table count,
// not a key met elsewhere in the tree.
std::vector<std::u16string> VersionStrings(const Bytes& block, const char* key);

// True when the block holds at least one "OriginalFilename" and every one
// of them is fileName (ASCII), ASCII letter case ignored.
bool NamesOriginalFile(const Bytes& block, const char* fileName);
