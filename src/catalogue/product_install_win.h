// The install of one product: its download thread (the download checked
// against what vouches for it, then put in place of the program file with
// its desktop shortcut, or kept while the program runs) and the names it
// shows and gives the shortcut.
#pragma once

#include <windows.h>

#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/shown_catalogue_win.h"

// What vouches for a product in this build: with a vendor key, the signed
// catalogue line's SHA-256; without one, the line's SHA-256 when it has one.
const ProductVoucher& BuildProductVoucher();

// Installs the product of row (1-based), which the window thread marked
// "下载中", from shown's catalogue; the row then reads what came of it.
// Runs on the calling thread (a download thread) until the install ends.
void InstallProduct(const ShownCatalogue& shown, int row);
// InstallProduct on a thread of its own; false when none could be started.
bool StartInstallProduct(const ShownCatalogue& shown, int row);

// The desktop shortcut's file name for a display name: ShortcutFileName of
// its CP936 text when code page 936 writes it, else the same rule over its
// UTF-16 units.
std::wstring ShortcutFileNameW(const std::wstring& friendlyName);
// CloseProgramFirstState with the name as shown.
std::wstring CloseProgramFirstStateW(const std::wstring& friendlyName);
