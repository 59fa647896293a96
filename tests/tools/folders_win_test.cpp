// The cache cleaning of one row: only a program file name names a folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/temp_dir_win.h"
#include "tools/folders_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

namespace {

// ASSERT_TRUE inside a void helper returns from the helper only, so a failed write is reported but
// the calling test keeps running.
void MakeFile(const Text& path) { ASSERT_TRUE(WriteFileWithDirs(Widen(path), "x")) << path; }
// Any path whose attributes can be read counts, so folders and files both exist here.
bool Exists(const Text& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Hostile names must be refused before anything under the profile is touched, while a real program
// file name clears its folder and nothing beside it.
TEST(ClearCacheFolder, OnlyAProgramFileNameNamesACacheFolder) {
    TempDir temp("dadude-tools");
    const Text appData = temp.path() + "\\Roaming";
    // Every kept file sits outside any folder named by a program file name, apart from
    // Local\x.exe, which only a name climbing out with ".." could reach.
    const Text kept[] = {
        appData + "\\Microsoft\\Protect\\S-1-5-21\\key.dat",
        appData + "\\Mozilla\\Firefox\\Profiles\\p.default\\places.sqlite",
        appData + "\\game\\save.dat",
        appData + "\\tool.exe.bak\\x.dat",
        temp.path() + "\\Local\\x.exe\\keep.dat",
    };
    for (const Text& file : kept) MakeFile(file);
    const char* hostile[] = {"Microsoft", "Microsoft\\Protect", "Mozilla/Firefox/Profiles", "game",
                             "..\\Local\\x.exe", "*.exe", "t*.exe.bak", ".exe", "x.exe:stream", ""};
    // Each name is a folder path, a way out, a pattern, a bare extension, a stream or empty, and
    // each must be answered with false.
    for (const char* name : hostile) EXPECT_FALSE(ClearCacheFolder(Widen(appData), name)) << name;
    for (const Text& file : kept) EXPECT_TRUE(Exists(file)) << file;

    // The folder is made as Game.EXE and cleared as game.exe, so the match must ignore case.
    MakeFile(appData + "\\Game.EXE\\cache\\x.bin");
    EXPECT_TRUE(ClearCacheFolder(Widen(appData), "game.exe"));
    EXPECT_FALSE(Exists(appData + "\\Game.EXE"));
    EXPECT_TRUE(ClearCacheFolder(Widen(appData), "missing.exe"));  // nothing there: still a cache folder
    // Checked again after the successful clears, so a deletion that strayed beyond Game.EXE would
    // show here.
    for (const Text& file : kept) EXPECT_TRUE(Exists(file)) << file;
}

}  // namespace
