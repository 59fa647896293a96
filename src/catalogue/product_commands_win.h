// The product list's commands: the popup menu's "下载" and "全部更新", on
// the window thread, each handing the rows it claims to download threads.
#pragma once

#include "catalogue/shown_catalogue_win.h"

// The popup menu's "下载": checks the selected row's state, marks it "下载中"
// and starts InstallProduct for it. Window thread only.
void DownloadSelectedProduct(const ShownCatalogue& shown);

// The popup menu's "全部更新": every row that reads "有更新" is marked
// "下载中" at once and installed in turn, one download at a time, by one
// thread. Does nothing while such a run goes on or when no row reads
// "有更新"; MayUpdateStaleProducts tells the menu whether the item is
// offered. Window thread only.
void UpdateStaleProducts(const ShownCatalogue& shown);
bool MayUpdateStaleProducts(const ShownCatalogue& shown);
