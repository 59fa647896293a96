#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/program_log_win.h"
#include "support/temp_dir_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"

namespace {

// One line per entry, each after a "YYYY-MM-DD hh:mm:ss " stamp; the file
// starts afresh rather than grow past its limit.
TEST(ProgramLog, AppendsStampedLinesAndStaysSmall) {
    TempDir dir;
    const Text log = dir.path() + "\\DAdude.exe.log";
    AppendToProgramLog(Widen(log), "first");
    AppendToProgramLog(Widen(log), "second");
    const TextList lines = SplitText(Content(log), "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    for (const Text& line : lines) {
        ASSERT_GT(line.size(), 20u);
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[13], ':');
        EXPECT_EQ(line[19], ' ');
    }
    EXPECT_EQ(lines[0].substr(20), "first");
    EXPECT_EQ(lines[1].substr(20), "second");

    const Text longLine(1000, 'x');
    size_t largest = 0;
    for (int i = 0; i < 3 * kProgramLogLimit / 1000; ++i) {
        AppendToProgramLog(Widen(log), longLine);
        largest = std::max(largest, Content(log).size());
    }
    EXPECT_LE(largest, static_cast<size_t>(kProgramLogLimit));
    EXPECT_GT(largest, static_cast<size_t>(kProgramLogLimit) / 2);
    EXPECT_EQ(SplitText(Content(log), "\r\n").back().substr(20), longLine);
}

// The program's folder may be writable by others: a directory or a second
// name of another file under the log's name gets nothing written through it.
TEST(ProgramLog, WritesNothingThroughADirectoryOrASecondName) {
    TempDir dir;
    const Text folder = dir.path() + "\\folder.log";
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    AppendToProgramLog(Widen(folder), "line");
    const DWORD attributes = GetFileAttributesW(Widen(folder).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

    const Text other = dir.path() + "\\other", linked = dir.path() + "\\linked.log";
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "someone else's file"));
    ASSERT_TRUE(CreateHardLinkW(Widen(linked).c_str(), Widen(other).c_str(), nullptr));
    AppendToProgramLog(Widen(linked), "line");
    EXPECT_EQ(Content(other), "someone else's file");
}

}  // namespace
