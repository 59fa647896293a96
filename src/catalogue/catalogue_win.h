// The catalogue thread, the download command and the download threads of the
// main window's product list.
#pragma once

#include <windows.h>

#include <cstdint>

#include "catalogue/catalogue.h"

// The catalogue thread: adds a row per usable catalogue line, starts the
// thread that hashes the installed program files whose line names a digest,
// then polls the rows being downloaded, and applies the hashes' results,
// for the rest of the run. Never returns.
DWORD WINAPI FillCatalogue(LPVOID parameter);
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
