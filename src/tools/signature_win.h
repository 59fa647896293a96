// The Authenticode check of a downloaded program's publisher.
#pragma once

#include <windows.h>

#include <string>

#include "util/text.h"

// True when the open file (path names it for the record) carries a valid
// Authenticode signature, checked without any window, whose certificate
// chain ends in a trusted root with none of its other certificates revoked
// (the revocation lists are fetched as Windows does; unreachable ones refuse
// the file), and whose signing certificate's common name is exactly
// publisher.
bool VerifyPublisherSignature(HANDLE file, const std::wstring& path, const Text& publisher);
