// Texts and wide strings at the Win32 boundary. Texts (CP936) are converted
// with code page 936 named explicitly, so the program behaves the same on
// any display language; only names from the server or the program's own
// constants are widened to be joined to a path. Paths themselves stay
// UTF-16 from the system call that gave them to the one that uses them: a
// user's folder may be named in a language code page 936 cannot write, and
// a "?" in its place names no file.
#pragma once

#include <string>

#include "util/text.h"

std::wstring Widen(const Text& text);       // CP936 -> UTF-16
Text Narrow(const std::wstring& text);      // UTF-16 -> CP936 (unmappable: '?')
Text Utf8ToCp936(const std::string& utf8);  // the catalogue travels as UTF-8
std::wstring Utf8ToWide(const std::string& utf8);
// True when code page 936 writes text exactly: widening its CP936 form gives
// it back.
bool WritableInCp936(const std::wstring& text);

// A number in decimal, for file names.
std::wstring DecimalW(unsigned long value);
