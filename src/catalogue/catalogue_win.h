// The catalogue thread, the download command and the download threads of the
// main window's product list.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

// The catalogue thread: adds a row per usable catalogue line, starts the
// thread that hashes the installed program files whose line names a digest,
// then polls the rows being downloaded, and applies the hashes' results,
// for the rest of the run. Never returns.
DWORD WINAPI FillCatalogue(LPVOID parameter);

// The display name of each usable line of the catalogue (in ParseCatalogue's
// order), converted straight from the UTF-8 that the server sent (utf8, with
// cp936 its CP936 form): a name that code page 936 cannot write keeps every
// letter for the list and the shortcut; one that it writes is its CP936
// text widened, as ever.
std::vector<std::wstring> CatalogueDisplayNames(const Bytes& utf8, const Text& cp936);

// The desktop shortcut's file name for a display name: ShortcutFileName of
// its CP936 text when code page 936 writes it, else the same rule over its
// UTF-16 units.
std::wstring ShortcutFileNameW(const std::wstring& friendlyName);
// CloseProgramFirstState with the name as shown.
std::wstring CloseProgramFirstStateW(const std::wstring& friendlyName);
[[noreturn]] void PollInstallStates();

// The popup menu's "下载": checks the selected row's state, marks it "下载中"
// and starts InstallProduct for it. Window thread only.
void DownloadSelectedProduct();

// The popup menu's "全部更新": every row that reads "有更新" is marked
// "下载中" at once and installed in turn, one download at a time, by one
// thread. Does nothing while such a run goes on or when no row reads
// "有更新"; MayUpdateStaleProducts tells the menu whether the item is
// offered. Window thread only.
void UpdateStaleProducts();
bool MayUpdateStaleProducts();

// What vouches for a product in this build: with a vendor key, the signed
// catalogue line's SHA-256; without one, the line's SHA-256 when it has one.
const ProductVoucher& BuildProductVoucher();

// A download thread; the parameter is the 1-based row number.
DWORD WINAPI InstallProduct(LPVOID parameter);

// The bytes of every product download running now, for the progress bar:
// what arrived and what the answers announced (a download without a length
// adds what arrived to both). Both are zero when none runs.
struct DownloadBytes {
    uint64_t received = 0;
    uint64_t expected = 0;
};
DownloadBytes RunningDownloadBytes();
