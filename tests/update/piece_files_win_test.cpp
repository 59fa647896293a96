#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "support/temp_dir_win.h"
#include "update/piece_files_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

namespace {

const Text kPieceName = "0123456789abcdef0123456789abcdef.bin";

// Through real folders the cache's operations work and make the folders
// they miss; a file bigger than the room given is not read. (A link on the
// path: Wine 8's CreateSymbolicLinkW reports success and makes nothing, so
// test_hostile.py plants one from the host, where Wine shows it as a link.)
TEST(CacheFiles, ThroughRealFolders) {
    TempDir dir("dadude-cache-test");
    const Text run = dir.path() + "\\app";
    Bytes read;
    ASSERT_TRUE(EnsureDirectoryOf(Widen(run + "\\x")));
    const Text real = run + "/a/b/" + kPieceName;
    ASSERT_TRUE(WriteCacheFile(Widen(run), Widen(real), "piece"));
    EXPECT_EQ(ListCacheFolder(Widen(run), Widen(run + "/a/b")), TextList{kPieceName});
    bool tooLarge = false;
    EXPECT_FALSE(ReadCacheFile(Widen(run), Widen(real), 4, read, &tooLarge));
    EXPECT_TRUE(tooLarge) << "five bytes where four fit";
    ASSERT_TRUE(ReadCacheFile(Widen(run), Widen(real), 5, read, nullptr));
    EXPECT_EQ(read, "piece");
    EXPECT_TRUE(RemoveCacheFile(Widen(run), Widen(real)));
    EXPECT_FALSE(FileExists(Widen(real)));
    EXPECT_TRUE(WriteCacheFile(Widen(run), Widen(run + "/" + kPieceName), "in the run directory itself"));
    // A file where a folder of the path should be: nothing is made.
    ASSERT_TRUE(WriteFileWithDirs(Widen(run + "\\f"), "a file"));
    EXPECT_FALSE(WriteCacheFile(Widen(run), Widen(run + "/f/b/" + kPieceName), "piece"));
    EXPECT_TRUE(ListCacheFolder(Widen(run), Widen(run + "/f/b")).empty());
    EXPECT_EQ(Content(run + "\\f"), "a file");
}

// The listing that the pruning of older pieces walks holds the folder's
// plain files, whatever their names (the update check decides which are
// pieces), and nothing else: a folder, even one named like a piece, is never
// listed, and removing a piece's path that is a folder removes nothing.
TEST(CacheFiles, ListingHoldsOnlyPlainFiles) {
    TempDir dir("dadude-cache-test");
    const Text run = dir.path() + "\\app";
    const Text folder = run + "\\files";
    const Text folderLikeAPiece = folder + "\\fedcba9876543210fedcba9876543210.bin";
    ASSERT_TRUE(WriteFileWithDirs(Widen(folder + "\\" + kPieceName), "piece"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(folder + "\\notes.txt"), "the user's"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(folderLikeAPiece + "\\inside.dat"), "kept"));
    ASSERT_TRUE(EnsureDirectoryOf(Widen(folder + "\\empty\\x")));

    TextList names = ListCacheFolder(Widen(run), Widen(folder));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (TextList{kPieceName, "notes.txt"}));

    EXPECT_FALSE(RemoveCacheFile(Widen(run), Widen(folderLikeAPiece)));
    EXPECT_EQ(Content(folderLikeAPiece + "\\inside.dat"), "kept");
    EXPECT_TRUE(RemoveCacheFile(Widen(run), Widen(folder + "\\" + kPieceName)));
    EXPECT_EQ(ListCacheFolder(Widen(run), Widen(folder)), TextList{"notes.txt"});
    EXPECT_EQ(Content(folder + "\\notes.txt"), "the user's");
}

}  // namespace
