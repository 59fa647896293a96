// Files, directories and the program's own location, over the W functions.
// Paths arrive as CP936 Text and are converted with code page 936 named
// explicitly, so the program behaves the same on any display language.
#pragma once

#include <string>

#include "util/text.h"

std::wstring Widen(const Text& text);       // CP936 -> UTF-16
Text Narrow(const std::wstring& text);      // UTF-16 -> CP936 (unmappable: '?')
Text Utf8ToCp936(const std::string& utf8);  // the catalogue travels as UTF-8

// True when an entry (a file or a directory) of exactly this name exists. No
// pattern matching: a path holding a wildcard ("*", "?", or the "<", ">" and
// '"' that a directory search also takes for wildcards) names no entry and
// gives false, as do an empty path and one ending in a separator.
bool FileExists(const Text& path);

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const Text& path, Bytes& content);

// True when the path's directory part exists afterwards (all missing levels
// are created at once). A relative or empty directory part is refused.
bool EnsureDirectoryOf(const Text& path);

// Creates the path's directories, then creates or truncates the file at the
// path as given and writes all of content. False when either step fails.
bool WriteFileWithDirs(const Text& path, const Bytes& content);

// Like WriteFileWithDirs, but the file appears whole or not at all: the
// content goes to a temporary name in the same directory, is flushed, then
// renamed over the target. A failure leaves no temporary file behind.
bool WriteFileAtomically(const Text& path, const Bytes& content);

// The running executable's directory without a trailing backslash, and its
// file name with extension.
Text runDirectory();
Text executableName();
Text executablePath();
