// The program's own place: its folder and name, and the exact paths behind
// the core's texts.
#include <gtest/gtest.h>
#include <windows.h>

#include "support/file_checks_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/program_place_win.h"

namespace {

TEST(RunDirectory, NamesThisProgram) {
    const std::wstring dir = runDirectory();
    const std::wstring name = executableName();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), L'\\');
    EXPECT_NE(name.find(L"tests.exe"), std::wstring::npos) << Narrow(name);
    EXPECT_TRUE(FileExists(dir + L"\\" + name));
    EXPECT_EQ(executablePath(), dir + L"\\" + name);
}

// The portable core names the program's files by narrowed texts; each goes
// back to the exact path it was made from, and nothing else does.
TEST(ProgramPlace, GivesTheExactPathBehindTheCoresTexts) {
    const std::wstring dir = L"C:\\" + kNotCp936;
    const std::wstring exeName = kNotCp936 + L".exe";
    const ProgramPlace place = ProgramPlace::Of(dir + L"\\" + exeName);
    EXPECT_EQ(place.directory, dir);
    EXPECT_EQ(place.name, exeName);
    EXPECT_EQ(place.exePath(), dir + L"\\" + exeName);
    EXPECT_EQ(place.exePathText(), Narrow(dir) + "\\" + Narrow(exeName));
    const Text d = place.directoryText, n = place.nameText;
    const struct {
        Text text;
        std::wstring exact;
    } cases[] = {
        {d + "\\" + n, dir + L"\\" + exeName},
        {d + "/" + n, dir + L"\\" + exeName},  // as the update check names the running build
        {d + "/" + n + ".pieces", dir + L"\\" + exeName + L".pieces"},
        {d + "\\" + n + ".bak", dir + L"\\" + exeName + L".bak"},
        {d + "/files/0123456789abcdef0123456789abcdef.bin", dir + L"/files/0123456789abcdef0123456789abcdef.bin"},
        {d + "/\xB8\xFC\xD0\xC2.bin", dir + L"/\u66F4\u65B0.bin"},  // a CP936 name from the server
        {d, dir},
        {d + "x", L""},  // a sibling folder whose name starts alike
        {"C:\\other\\" + n, L""},
        {"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(place.ExactPath(c.text), c.exact) << c.text;
}

}  // namespace
