#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <ostream>
#include <tuple>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include "util/file_win.h"
#include "support/temp_dir_win.h"
#include "util/handle_win.h"

namespace {


Bytes Read(const Text& path) {
    Bytes b;
    EXPECT_TRUE(ReadWholeFile(Widen(path), b)) << path;
    return b;
}

bool IsDir(const Text& path) {
    const DWORD a = GetFileAttributesW(Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WriteFileWithDirs, CreatesMissingLevelsUnderMixedSeparators) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "/files/deeper\\name.bin";
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), Bytes("a\0b", 3)));
    EXPECT_TRUE(IsDir(dir.path() + "\\files\\deeper"));
    EXPECT_EQ(Read(dir.path() + "\\files\\deeper\\name.bin"), Bytes("a\0b", 3));
}

TEST(WriteFileWithDirs, EmptyContentTruncatesAndDoubleByteNamesSurvive) {
    TempDir dir("dadude-file-test");
    // "表" is 0xB1 0xED and "\x95\x5c" has a trail byte of "\": the name must stay intact.
    const Text path = dir.path() + "\\\xb1\xed\x95\x5c\\\x95\x5c.txt";
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), "long old content"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(path), Bytes()));
    EXPECT_EQ(Read(path), Bytes());
    EXPECT_TRUE(FileExists(Widen(path)));
    // One level named by both characters: no directory was cut at the 0x5C trail byte.
    EXPECT_TRUE(IsDir(dir.path() + "\\\xb1\xed\x95\x5c"));
    EXPECT_EQ(EntryNames(dir.path()), TextList{"\xb1\xed\x95\x5c"});
}

TEST(WriteFileWithDirs, Refusals) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\blocker"), "x"));
    const struct {
        Text path;
        const char* why;
    } cases[] = {
        {"name.bin", "no directory part"},
        {"rel\\dir\\name.bin", "relative directory"},
        {"", "empty"},
        {dir.path() + "\\blocker\\name.bin", "the directory is a file"},
        {dir.path() + "\\", "the path is a directory"},
    };
    for (const auto& c : cases) EXPECT_FALSE(WriteFileWithDirs(Widen(c.path), "content")) << c.why;
    EXPECT_FALSE(FileExists(Widen("rel")));
}

TEST(EnsureDirectoryOf, CreatesOnceAndAgain) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "/ZTbak/";
    EXPECT_TRUE(EnsureDirectoryOf(Widen(target)));
    EXPECT_TRUE(IsDir(dir.path() + "\\ZTbak"));
    EXPECT_TRUE(EnsureDirectoryOf(Widen(target)));
    EXPECT_FALSE(EnsureDirectoryOf(Widen("ZTbak/")));
}

TEST(FileExists, ExactNamesOnly) {
    TempDir dir("dadude-file-test");
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\sub\\a.txt"), "x"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\sub\\game1.exe"), "x"));
    EXPECT_TRUE(FileExists(Widen(dir.path() + "\\sub\\a.txt")));
    EXPECT_TRUE(FileExists(Widen(dir.path() + "\\sub")));
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\")));  // a trailing separator never matches
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\b.txt")));
    EXPECT_FALSE(FileExists(Widen("")));
    // A name from the network is no pattern: none of these names an entry,
    // though a directory search would match each to a file above.
    const char* patterns[] = {"*", "*.*", "*.txt", "game?.exe", "gam*", "a.tx?", "?.txt",
                              "game1<", "game1.ex>", "game1\"exe", "a<"};
    for (const char* name : patterns) EXPECT_FALSE(FileExists(Widen(dir.path() + "\\sub\\" + name))) << name;
    EXPECT_FALSE(FileExists(Widen(dir.path() + "\\su?\\a.txt")));
}

TEST(WriteFileAtomically, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir("dadude-file-test");
    const Text path = dir.path() + "\\p\\file.exe";
    ASSERT_TRUE(WriteFileAtomically(Widen(path), "first"));
    ASSERT_TRUE(WriteFileAtomically(Widen(path), "second, longer"));
    EXPECT_EQ(Read(path), "second, longer");
    EXPECT_EQ(EntryNames(dir.path() + "\\p"), TextList{"file.exe"});
    // A directory where the file should go: refused, nothing left behind.
    ASSERT_TRUE(EnsureDirectoryOf(Widen(dir.path() + "\\q\\file.exe\\")));
    EXPECT_FALSE(WriteFileAtomically(Widen(dir.path() + "\\q\\file.exe"), "x"));
    EXPECT_EQ(EntryNames(dir.path() + "\\q"), TextList{"file.exe"});
}

// The folder may be writable by others, who can guess the temporary names:
// a hard link planted under each of them must never lead the write into the
// file it names. Both writers: the flushed one and the cache's, unflushed.
TEST(StagedFile, NeverWritesThroughAPlantedLink) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flushed" : "unflushed");
        TempDir dir("dadude-file-test");
        const Text victim = dir.path() + "\\victim.txt";
        ASSERT_TRUE(WriteFileWithDirs(Widen(victim), "the user's file"));
        const Text target = dir.path() + "\\piece.bin";
        const std::wstring pid = DecimalW(GetCurrentProcessId());
        std::vector<std::wstring> planted = {Widen(target) + L"." + pid + L".part"};
        for (int k = 0; k < 64; ++k) planted.push_back(Widen(target) + L"." + pid + L"-" + DecimalW(k) + L".part");
        for (const std::wstring& name : planted) {
            ASSERT_TRUE(CreateHardLinkW(name.c_str(), Widen(victim).c_str(), nullptr));
        }
        StagedFile staged;
        const bool written = staged.Open(Widen(target)) && staged.Write("new piece", 9) && staged.Commit(flush);
        EXPECT_EQ(Read(victim), "the user's file");
        if (written) {
            EXPECT_EQ(Read(target), "new piece");
        }
        EXPECT_TRUE(WriteFileAtomically(Widen(target), "whole") || !FileExists(Widen(target)));
        EXPECT_EQ(Read(victim), "the user's file");
    }
}

// Another user can list the folder and see the temporary name: while it is
// written, nobody can rename it away (to put a file of theirs under its
// name) or delete it, and the commit moves the file that was written, through
// its own handle, whatever now holds the temporary name.
TEST(StagedFile, CannotBeSwappedWhileOpenAndCommitsTheBytesWritten) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\x.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(target), "a file planted first"));
    StagedFile staged;
    ASSERT_TRUE(staged.Open(Widen(target)));
    ASSERT_TRUE(staged.Write("the real bytes", 14));
    Text part;
    for (const Text& name : EntryNames(dir.path()))
        if (name != "x.exe") part = dir.path() + "\\" + name;
    ASSERT_FALSE(part.empty());
    const std::wstring away = Widen(dir.path() + "\\away");
    const bool renamed = MoveFileW(Widen(part).c_str(), away.c_str()) != FALSE;
    EXPECT_FALSE(renamed) << "the staged file was renamed away by its path";
    if (renamed) WriteFileWithDirs(Widen(part), "the other user's file");  // what the attack puts in its place
    EXPECT_FALSE(DeleteFileW(Widen(part).c_str())) << "the staged file was deleted by its path";
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Read(target), "the real bytes");
}

// Another user of the PC may create files in the folder before a staging
// does. Names they could foresee (the process ID is no secret) are no
// obstacle: a staging takes a random name that no squatter holds, and never
// opens a file already there. Two stagings of one target never share a name.
TEST(StagedFile, TakesANameNoSquatterCouldForesee) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\DAdude.exe";
    const std::wstring pid = DecimalW(GetCurrentProcessId());
    std::vector<std::wstring> squatted = {Widen(target) + L".new", Widen(target) + L"." + pid + L".part"};
    for (int k = 0; k < 256; ++k) squatted.push_back(Widen(target) + L"." + pid + L"-" + DecimalW(k) + L".part");
    for (const std::wstring& name : squatted) ASSERT_TRUE(WriteFileWithDirs(name, "a squatter's file"));
    const size_t before = EntryNames(dir.path()).size();

    StagedFile first, second;
    ASSERT_TRUE(first.Open(Widen(target))) << "the squatted names blocked the staging";
    ASSERT_TRUE(second.Open(Widen(target)));
    // The two new names: the target's, a dot, 16 lower-case hex digits, ".part".
    TextList names;
    for (const Text& name : EntryNames(dir.path())) {
        const std::wstring wide = Widen(dir.path() + "\\" + name);
        if (std::find(squatted.begin(), squatted.end(), wide) == squatted.end()) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(EntryNames(dir.path()).size(), before + 2);
    for (const Text& name : names) {
        const Text stem = "DAdude.exe.", end = ".part";
        ASSERT_EQ(name.size(), stem.size() + 16 + end.size()) << name;
        EXPECT_EQ(name.substr(0, stem.size()), stem) << name;
        EXPECT_EQ(name.substr(stem.size() + 16), end) << name;
        EXPECT_EQ(name.substr(stem.size(), 16).find_first_not_of("0123456789abcdef"), Text::npos) << name;
    }
    EXPECT_NE(names[0], names[1]);
    ASSERT_TRUE(first.Write("the build", 9) && first.Commit());
    EXPECT_EQ(Read(target), "the build");
    for (const std::wstring& name : squatted) EXPECT_EQ(Read(Narrow(name)), "a squatter's file");
}

// A download that starts again empties its staged file through the handle:
// the file stays held, and only the bytes written after count.
TEST(StagedFile, TruncateStartsTheBytesAgainAndKeepsTheHold) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\x.exe";
    StagedFile staged;
    EXPECT_FALSE(staged.Truncate()) << "nothing open";
    ASSERT_TRUE(staged.Open(Widen(target)));
    ASSERT_TRUE(staged.Write("a first, longer answer", 22));
    ASSERT_TRUE(staged.Truncate());
    ASSERT_TRUE(staged.Write("again", 5));
    EXPECT_TRUE(staged.Holds("again"));
    ASSERT_TRUE(staged.Write("!", 1));  // Holds read it back; writing still appends
    Text part;
    for (const Text& name : EntryNames(dir.path())) part = dir.path() + "\\" + name;
    ASSERT_FALSE(part.empty());
    EXPECT_FALSE(DeleteFileW(Widen(part).c_str())) << "the staged file was deleted by its path";
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Read(target), "again!");
}

// A download's partial file under a name of its own, left by an earlier
// run: its bytes are taken up only when it is a plain file of one name;
// anything else under the name is refused and never written through.
TEST(StagedFile, OpenNamedTakesUpOnlyItsOwnEarlierBytes) {
    enum class There { Nothing, EarlierBytes, HardLink, Folder };
    const struct {
        const char* why;
        There there;
        bool opens;
        Text kept;
    } cases[] = {
        {"nothing there", There::Nothing, true, ""},
        {"an earlier run's bytes", There::EarlierBytes, true, "earlier"},
        {"a second name of another file", There::HardLink, false, ""},
        {"a folder", There::Folder, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("dadude-file-test");
        const Text victim = dir.path() + "\\victim.txt";
        ASSERT_TRUE(WriteFileWithDirs(Widen(victim), "the user's file"));
        const Text target = dir.path() + "\\x.exe";
        const Text part = target + ".part";
        bool made = true;
        if (c.there == There::EarlierBytes) made = WriteFileWithDirs(Widen(part), "earlier");
        if (c.there == There::HardLink) made = CreateHardLinkW(Widen(part).c_str(), Widen(victim).c_str(), nullptr);
        if (c.there == There::Folder) made = CreateDirectoryW(Widen(part).c_str(), nullptr);
        ASSERT_TRUE(made);
        StagedFile staged;
        uint64_t kept = 99;
        ASSERT_EQ(staged.OpenNamed(Widen(target), Widen(part), FileAccess::Inherited, kept), c.opens);
        if (c.opens) {
            EXPECT_EQ(kept, c.kept.size());
            Text back;
            ASSERT_TRUE(staged.ReadBack([&](const char* data, size_t size) { back.append(data, size); }));
            EXPECT_EQ(back, c.kept);
            ASSERT_TRUE(staged.Write(" and more", 9));
            ASSERT_TRUE(staged.Commit());
            EXPECT_EQ(Read(target), c.kept + " and more");
            EXPECT_FALSE(FileExists(Widen(part)));
        }
        EXPECT_EQ(Read(victim), "the user's file");
    }
}

// Leftovers are removed by age, and only plain files of one name.
TEST(RemoveFileOlderThan, OnlyOldPlainFilesOfOneName) {
    TempDir dir("dadude-file-test");
    const Text file = dir.path() + "\\a.part", linked = dir.path() + "\\b.part", other = dir.path() + "\\c.txt";
    const Text folder = dir.path() + "\\d.part";
    ASSERT_TRUE(WriteFileWithDirs(Widen(file), "x"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "y"));
    ASSERT_TRUE(CreateHardLinkW(Widen(linked).c_str(), Widen(other).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    EXPECT_FALSE(RemoveFileOlderThan(Widen(file), 3600)) << "written a moment ago";
    EXPECT_TRUE(FileExists(Widen(file)));
    EXPECT_FALSE(RemoveFileOlderThan(Widen(linked), 0)) << "a second name";
    EXPECT_FALSE(RemoveFileOlderThan(Widen(folder), 0)) << "a folder";
    EXPECT_FALSE(RemoveFileOlderThan(Widen(dir.path() + "\\missing.part"), 0));
    EXPECT_TRUE(RemoveFileOlderThan(Widen(file), 0));
    EXPECT_FALSE(FileExists(Widen(file)));
    EXPECT_TRUE(FileExists(Widen(linked)) && FileExists(Widen(other)) && FileExists(Widen(folder)));
}

// A program file's access list: protected (nothing inherited from a folder
// others can write), SYSTEM and the administrators (the running user when
// not elevated) in full control, every other user reading and running it;
// elevated, the administrators own it. Wine 8 stores no descriptor a file is
// created with (it keeps Unix mode bits and reads back a list made from
// them, always owned by the Wine user), so the descriptor is read back as
// the program hands it to CreateFileW; the file's own read-back is checked
// for what Wine keeps: that nobody but its keepers may change it.
struct AllowedAce {
    Text sid;
    DWORD mask;
    bool operator<(const AllowedAce& o) const { return std::tie(sid, mask) < std::tie(o.sid, o.mask); }
    bool operator==(const AllowedAce& o) const { return sid == o.sid && mask == o.mask; }
};

Text SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "?";
    const Text out = Narrow(text);
    LocalFree(text);
    return out;
}

Text RunningUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Text();
    KernelHandle token(raw);
    std::vector<char> buffer(256);
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        return Text();
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

TEST(StagedFile, AProgramFileGetsAProtectedAccessList) {
    PSECURITY_DESCRIPTOR sd = NewProgramFileDescriptor();
    ASSERT_NE(sd, nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    std::vector<AllowedAce> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(header->AceFlags, 0) << "neither inherited nor passed on";
        aces.push_back({SidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart),
                        reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->Mask});
    }
    const Text admins = "S-1-5-32-544", system = "S-1-5-18", users = "S-1-5-32-545";
    const bool elevated = RunningElevated();
    std::vector<AllowedAce> expected = {{system, FILE_ALL_ACCESS},
                                        {elevated ? admins : RunningUserSid(), FILE_ALL_ACCESS},
                                        {users, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    std::sort(aces.begin(), aces.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aces, expected);
    EXPECT_EQ(owner ? SidText(owner) : Text("none"), elevated ? admins : Text("none"));
    LocalFree(sd);
}

// A folder the program installs into: whoever may delete it may rename it
// away and put a folder of theirs, with their own program under the
// product's name, in its place. Its list lets only SYSTEM and the keeper
// (the administrators, or the running user without elevation) delete,
// rename, re-own or re-list it; signed-in users keep listing it and adding
// files and folders, and what is made inside gives them modify, as C:\ gives
// them on a folder made there. Wine stores no access list (a file's or a
// folder's list is read back from its Unix mode), so the descriptor is read
// back as the program sets it; that Windows then refuses another user's
// rename rests on how Windows checks a rename (DELETE on the folder, or
// FILE_DELETE_CHILD on its parent, which C:\ does not give them).
struct FolderAce {
    Text sid;
    DWORD mask;
    BYTE flags;
    bool operator<(const FolderAce& o) const {
        return std::tie(sid, mask, flags) < std::tie(o.sid, o.mask, o.flags);
    }
    bool operator==(const FolderAce& o) const { return sid == o.sid && mask == o.mask && flags == o.flags; }
};

std::ostream& operator<<(std::ostream& out, const FolderAce& ace) {
    return out << "{" << ace.sid << " 0x" << std::hex << ace.mask << " flags 0x" << int(ace.flags) << std::dec << "}";
}

TEST(HeldFolder, AProgramFolderGetsAListOnWhichOthersCannotRemoveIt) {
    PSECURITY_DESCRIPTOR sd = NewProgramFolderDescriptor();
    ASSERT_NE(sd, nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from C:\\";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    std::vector<FolderAce> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        aces.push_back({SidText(&ace->SidStart), ace->Mask, header->AceFlags});
    }
    const Text admins = "S-1-5-32-544", system = "S-1-5-18", users = "S-1-5-32-545", signedIn = "S-1-5-11";
    const BYTE passedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const DWORD readRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const DWORD modify = readRun | FILE_GENERIC_WRITE | DELETE;
    // On the folder itself: what modify gives but DELETE (and never
    // WRITE_DAC, WRITE_OWNER or FILE_DELETE_CHILD, which modify lacks too).
    const DWORD addInside = modify & ~static_cast<DWORD>(DELETE);
    std::vector<FolderAce> expected = {
        {system, FILE_ALL_ACCESS, passedOn},
        {RunningElevated() ? admins : RunningUserSid(), FILE_ALL_ACCESS, passedOn},
        {users, readRun, passedOn},
        {signedIn, addInside, 0},
        {signedIn, modify, static_cast<BYTE>(passedOn | INHERIT_ONLY_ACE)},
    };
    std::sort(aces.begin(), aces.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aces, expected);
    EXPECT_EQ(addInside & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY), DWORD(FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY));
    EXPECT_EQ(modify, 0x1301bfu) << "what C:\\ passes on to signed-in users";
    EXPECT_FALSE(FolderOthersMayRemove(dacl));
    LocalFree(sd);
}

PSECURITY_DESCRIPTOR Descriptor(const Text& text) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(text).c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

TEST(FolderOthersMayRemove, OnlyRightsOverTheFolderItselfCount) {
    const Text user = RunningUserSid();
    ASSERT_FALSE(user.empty());
    const struct {
        Text list;
        bool open;
        const char* why;
    } cases[] = {
        {"D:(A;OICI;FA;;;WD)", true, "everyone in full control"},
        {"D:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;OICIID;0x1200a9;;;BU)"
         "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
         true, "what a folder made under C:\\ inherits"},
        {"D:(A;;FA;;;BA)(A;;SD;;;AU)", true, "delete"},
        {"D:(A;;FA;;;BA)(A;;WD;;;AU)", true, "change the list"},
        {"D:(A;;FA;;;BA)(A;;WO;;;AU)", true, "take ownership"},
        {"D:(A;;FA;;;BA)(A;;0x40;;;BU)", true, "delete what is inside"},
        {"D:(A;;FA;;;BA)(A;;GA;;;AU)", true, "generic all"},
        {"D:(A;;FA;;;S-1-5-21-1-2-3-1001)", true, "another user in full control"},
        {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false, "its keepers only"},
        {"D:(A;;FA;;;" + user + ")", false, "the running user"},
        {"D:(A;;FA;;;BA)(A;OICIIO;0x1301bf;;;AU)", false, "modify only for what is made inside"},
        {"D:(A;;FA;;;BA)(A;;0x1201bf;;;AU)", false, "adding files and folders"},
        {"D:(A;;FA;;;BA)(D;;SD;;;AU)", false, "delete denied"},
        {"D:", false, "an empty list lets nobody in"},
    };
    // No list at all (Wine reads "D:NO_ACCESS_CONTROL" as an empty list).
    EXPECT_TRUE(FolderOthersMayRemove(nullptr)) << "no list at all";
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR sd = Descriptor(c.list);
        ASSERT_NE(sd, nullptr) << c.list;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
        EXPECT_EQ(FolderOthersMayRemove(present ? dacl : nullptr), c.open) << c.why;
        LocalFree(sd);
    }
}

// The list goes on a folder through its held handle, and only where others
// may remove the folder: a list that keeps them out already may deny more,
// and stays. Wine reads a folder's list back from its Unix mode (everyone's
// rights from its "other" bits), which shows both.
bool SetList(const Text& folder, const Text& list) {
    PSECURITY_DESCRIPTOR sd = Descriptor(list);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    FileHandle handle(CreateFileW(Widen(folder).c_str(), WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const bool set = sd && GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && handle &&
                     SetSecurityInfo(handle.Get(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return set;
}

struct ReadBack {
    Text text;  // the list in the descriptor language
    bool othersMayRemove = true;
};

ReadBack ListOf(const Text& folder) {
    ReadBack out;
    FileHandle handle(CreateFileW(Widen(folder).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!handle || GetSecurityInfo(handle.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd) != ERROR_SUCCESS)
        return out;
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out.text = Narrow(text);
        LocalFree(text);
    }
    out.othersMayRemove = FolderOthersMayRemove(dacl);
    LocalFree(sd);
    return out;
}

// A staging cut off by a crash or a kill leaves its file; the next one of
// the same target removes it, and nothing else: not a staging still open,
// not a file under a staging name that others may write (so that another
// user could have put it there), not another name.
TEST(RemoveLeftoverStagedFiles, OnlyWhatACutOffStagingLeft) {
    TempDir dir("dadude-file-test");
    const Text target = dir.path() + "\\DAdude.exe";
    const Text cutOff = target + ".0123456789abcdef.part", open = target + ".fedcba9876543210.part";
    const Text everyones = target + ".00000000000000aa.part";
    const TextList others = {target + ".0123.part", target + ".0123456789abcdeg.part", target + ".new",
                             dir.path() + "\\Other.exe.0123456789abcdef.part"};
    const auto make = [](const Text& path) {
        PSECURITY_DESCRIPTOR sd = NewProgramFileDescriptor();
        SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
        FileHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        LocalFree(sd);
        DWORD written = 0;
        return file && WriteFile(file.Get(), "x", 1, &written, nullptr);
    };
    ASSERT_TRUE(make(cutOff));
    ASSERT_TRUE(make(everyones));
    ASSERT_TRUE(SetList(everyones, "D:(A;;FA;;;WD)"));
    for (const Text& path : others) ASSERT_TRUE(make(path));
    FileHandle held(CreateFileW(Widen(open).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    RemoveLeftoverStagedFiles(Widen(target));
    EXPECT_FALSE(FileExists(Widen(cutOff))) << "the cut-off staging is removed";
    EXPECT_TRUE(FileExists(Widen(open))) << "a staging still open stays";
    EXPECT_TRUE(FileExists(Widen(everyones))) << "a file others may write stays";
    for (const Text& path : others) EXPECT_TRUE(FileExists(Widen(path))) << path;
}

TEST(HeldFolder, ClosedToOthersOnlyWhereTheyMayRemoveIt) {
    const Text user = RunningUserSid();
    ASSERT_FALSE(user.empty());
    const struct {
        Text list;
        bool changed;
        const char* why;
    } cases[] = {
        {"D:(A;OICI;FA;;;WD)", true, "everyone in full control"},
        {"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + ")", false, "its keepers only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("dadude-folder-test");
        const Text folder = dir.path() + "\\RArade";
        ASSERT_TRUE(EnsureDirectoryOf(Widen(folder + "\\x")));
        ASSERT_TRUE(SetList(folder, c.list));
        const ReadBack before = ListOf(folder);
        ASSERT_EQ(before.othersMayRemove, c.changed) << before.text;
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        ASSERT_TRUE(held.ClaimOwnership());
        EXPECT_TRUE(held.CloseToOthers());
        const ReadBack after = ListOf(folder);
        EXPECT_FALSE(after.othersMayRemove) << after.text;
        if (!c.changed) {
            EXPECT_EQ(after.text, before.text);
        }
        EXPECT_TRUE(held.StillReal());
        EXPECT_TRUE(WriteFileAtomically(Widen(folder + "\\data.sav"), "a product's data"));
    }
}

// The installed state counts only a program file nobody else could have put
// or changed. Wine shows every file as the running user's and reads a list
// back from the Unix mode: a planted file that everyone may write is shown
// by the catalogue's end-to-end scenarios (test_hostile.py), which can set
// that mode; here, the program's own file counts and nothing else does.
TEST(ProgramFileInstalled, TheProgramsOwnFileAndNothingElse) {
    TempDir dir("dadude-acl-test");
    const Text target = dir.path() + "\\product.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(target), "planted first"));
    // Read-only, so that Windows would refuse a rename over it (Wine does not).
    ASSERT_TRUE(SetFileAttributesW(Widen(target).c_str(), FILE_ATTRIBUTE_READONLY));
    StagedFile staged;
    ASSERT_TRUE(staged.Open(Widen(target), FileAccess::ProgramFile));
    ASSERT_TRUE(staged.Write("program", 7));
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Read(target), "program");
    EXPECT_TRUE(ProgramFileInstalled(Widen(target))) << "the program's own file";

    ASSERT_TRUE(EnsureDirectoryOf(Widen(dir.path() + "\\folder.exe\\x")));
    const std::pair<const char*, Text> never[] = {{"missing", dir.path() + "\\missing.exe"},
                                                  {"a folder", dir.path() + "\\folder.exe"},
                                                  {"a wildcard", dir.path() + "\\produc?.exe"},
                                                  {"empty", ""}};
    for (const auto& [why, path] : never) EXPECT_FALSE(ProgramFileInstalled(Widen(path))) << why;
}

// Another user's install folder, taken over elevated: everything in it goes
// with it to a fresh name beside it (never over one that is there), and a new,
// empty folder that others cannot remove takes its name, held. Twice in a
// row, each time under another name.
TEST(HeldFolder, MovedAsideAndMadeAnew) {
    TempDir dir("dadude-held-test");
    const Text folder = dir.path() + "\\RArade";
    ASSERT_TRUE(WriteFileWithDirs(Widen(folder + "\\sub\\theirs.exe"), "their program"));
    TextList aside;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        ASSERT_TRUE(held.MoveAsideAndMakeAnew());
        EXPECT_TRUE(held.StillReal());
        EXPECT_EQ(EntryNames(folder), TextList{}) << "the new folder is empty";
        EXPECT_FALSE(MoveFileW(Widen(folder).c_str(), Widen(dir.path() + "\\away").c_str())) << "held";
        FolderOwner owner;
        bool othersMayRemove = true;
        ASSERT_TRUE(held.Keeping(owner, othersMayRemove));
        EXPECT_NE(owner, FolderOwner::OtherUser);
        EXPECT_FALSE(othersMayRemove);
        TextList beside;
        for (const Text& name : EntryNames(dir.path()))
            if (name != "RArade") beside.push_back(name);
        ASSERT_EQ(beside.size(), aside.size() + 1);
        for (const Text& name : beside) {
            if (std::find(aside.begin(), aside.end(), name) != aside.end()) continue;
            ASSERT_EQ(name.size(), Text("RArade.").size() + 16 + Text(".old").size()) << name;
            EXPECT_EQ(name.substr(0, 7), "RArade.") << name;
            EXPECT_EQ(name.substr(23), ".old") << name;
            if (round == 0) {
                EXPECT_EQ(Read(dir.path() + "\\" + name + "\\sub\\theirs.exe"), "their program");
            }
            aside.push_back(name);
        }
    }
    // Not a real folder under the name (a file): nothing is moved or made.
    const Text file = dir.path() + "\\file";
    ASSERT_TRUE(WriteFileWithDirs(Widen(file), "x"));
    HeldFolder none;
    EXPECT_FALSE(none.Hold(Widen(file)));
    EXPECT_FALSE(none.MoveAsideAndMakeAnew());
    EXPECT_EQ(Read(file), "x");
}

// Only a real folder is held, and while it is held nobody can rename or
// delete it to put a link in its place; files are still made and renamed in
// it. (A link in the folder's place is refused too: the catalogue's
// end-to-end scenarios plant one, as Wine shows a host's symbolic link.)
TEST(HeldFolder, OnlyARealFolderWhichCannotBeReplacedWhileHeld) {
    TempDir dir("dadude-held-test");
    const Text folder = dir.path() + "\\目录";
    ASSERT_TRUE(EnsureDirectoryOf(Widen(folder + "\\x")));
    ASSERT_TRUE(WriteFileWithDirs(Widen(dir.path() + "\\file.txt"), "x"));
    const std::pair<const char*, Text> refused[] = {
        {"missing", dir.path() + "\\missing"}, {"a file", dir.path() + "\\file.txt"}, {"empty", ""}};
    for (const auto& [why, path] : refused) {
        HeldFolder held;
        EXPECT_FALSE(held.Hold(Widen(path))) << why;
        EXPECT_FALSE(held.StillReal()) << why;
    }
    const std::wstring moved = Widen(dir.path() + "\\moved");
    {
        HeldFolder held;
        ASSERT_TRUE(held.Hold(Widen(folder)));
        EXPECT_TRUE(held.StillReal());
        ASSERT_TRUE(WriteFileAtomically(Widen(folder + "\\程序.exe"), "program"));
        EXPECT_EQ(Read(folder + "\\程序.exe"), "program");
        EXPECT_FALSE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed while held";
        ASSERT_TRUE(DeleteFileW(Widen(folder + "\\程序.exe").c_str()));
        EXPECT_FALSE(RemoveDirectoryW(Widen(folder).c_str())) << "deleted, empty, while held";
    }
    EXPECT_TRUE(MoveFileW(Widen(folder).c_str(), moved.c_str())) << "renamed once let go";
}

TEST(RunDirectory, NamesThisProgram) {
    const std::wstring dir = runDirectory();
    const std::wstring name = executableName();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), L'\\');
    EXPECT_NE(name.find(L"tests.exe"), std::wstring::npos) << Narrow(name);
    EXPECT_TRUE(FileExists(dir + L"\\" + name));
    EXPECT_EQ(executablePath(), dir + L"\\" + name);
}

// A folder whose name code page 936 cannot write: every file function takes
// the path as the system gave it, and the narrowed text ("?" for each lost
// letter) names nothing.
const std::wstring kNotCp936 = L"Zo\u00EB \uD55C\uAD6D\uC5B4";

class WideFolder {
public:
    WideFolder() : path_(Widen(dir_.path()) + L"\\" + kNotCp936) { CreateDirectoryW(path_.c_str(), nullptr); }
    const std::wstring& path() const { return path_; }

private:
    TempDir dir_{"dadude-wide"};
    std::wstring path_;
};

TEST(WidePaths, EveryFileFunctionReachesAFolderNamedOutsideCp936) {
    WideFolder folder;
    ASSERT_FALSE(WritableInCp936(kNotCp936));
    const std::wstring base = folder.path();
    const std::wstring file = base + L"\\sub/" + kNotCp936 + L".bin";
    ASSERT_TRUE(WriteFileWithDirs(file, "a"));
    EXPECT_TRUE(FileExists(base + L"\\sub\\" + kNotCp936 + L".bin"));
    EXPECT_FALSE(FileExists(Widen(Narrow(base + L"\\sub\\" + kNotCp936 + L".bin")))) << "the narrowed path names it";
    ASSERT_TRUE(WriteFileAtomically(file, "whole"));
    Bytes content;
    ASSERT_TRUE(ReadWholeFile(file, content));
    EXPECT_EQ(content, "whole");
    bool tooLarge = false;
    EXPECT_FALSE(ReadFileUpTo(file, 4, content, &tooLarge));
    EXPECT_TRUE(tooLarge);
    const std::wstring moved = base + L"\\" + kNotCp936 + L".moved";
    ASSERT_TRUE(MoveFileWhileBusy(file, moved, 0));
    EXPECT_FALSE(FileExists(file));
    ASSERT_TRUE(EnsureDirectoryOf(base + L"\\deep\\" + kNotCp936 + L"\\x"));
    EXPECT_TRUE(FileExists(base + L"\\deep\\" + kNotCp936));

    StagedFile staged;
    const std::wstring program = base + L"\\deep\\" + kNotCp936 + L"\\p.exe";
    ASSERT_TRUE(staged.Open(program, FileAccess::ProgramFile));
    ASSERT_TRUE(staged.Write("MZ", 2));
    ASSERT_TRUE(staged.Commit());
    FileStamp stamp;
    EXPECT_TRUE(ProgramFileInstalled(program, &stamp));
    EXPECT_TRUE(static_cast<bool>(OpenStampedForReading(program, stamp)));

    std::vector<HeldFolder> held;
    ASSERT_TRUE(HoldFolderChain(base, program, held));
    EXPECT_EQ(held.size(), 3u) << "the folder, deep and the one below it";
    EXPECT_TRUE(AllStillReal(held));
    std::vector<HeldFolder> made;
    EXPECT_TRUE(HoldFolderChain(base + L"\\", base + L"\\new\\" + kNotCp936 + L"\\f", made, true));
    EXPECT_TRUE(FileExists(base + L"\\new\\" + kNotCp936));
    HeldFolder one;
    EXPECT_TRUE(one.Hold(base));
    EXPECT_FALSE(one.Hold(Widen(Narrow(base))));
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

TEST(Encoding, WideTextsOutsideCp936) {
    EXPECT_EQ(Utf8ToWide("Zo\xC3\xAB \xED\x95\x9C"), L"Zo\u00EB \uD55C");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_TRUE(WritableInCp936(L"\u68c0\u67e5 abc"));
    EXPECT_FALSE(WritableInCp936(L"\uD55C"));
    EXPECT_FALSE(WritableInCp936(L"a\u00EB"));
}

TEST(Encoding, Cp936RoundTripAndUtf8) {
    const Text gbk = "\xbc\xec\xb2\xe9\xb8\xfc\xd0\xc2";  // 检查更新
    EXPECT_EQ(Widen(gbk), L"\u68c0\u67e5\u66f4\u65b0");
    EXPECT_EQ(Narrow(Widen(gbk)), gbk);
    EXPECT_EQ(Utf8ToCp936("\xe6\xa3\x80\xe6\x9f\xa5\xe6\x9b\xb4\xe6\x96\xb0"), gbk);
    EXPECT_EQ(Utf8ToCp936(""), "");
}

// A close policy that counts, to prove each handle closes exactly once.
int closes = 0;
struct CountingTraits {
    using Type = int;
    static Type Empty() { return -1; }
    static void Close(Type) { ++closes; }
};
using Counted = UniqueHandle<CountingTraits>;

TEST(UniqueHandle, ClosesOnceAcrossMoveAndReset) {
    closes = 0;
    {
        Counted a(3);
        Counted b(std::move(a));
        EXPECT_FALSE(a.Valid());
        Counted c;
        c = std::move(b);
        EXPECT_EQ(closes, 0);
        c.Reset(4);  // closes 3
        EXPECT_EQ(closes, 1);
        c = Counted(5);  // closes 4
        EXPECT_EQ(closes, 2);
        const int raw = c.Release();
        EXPECT_EQ(raw, 5);
    }
    EXPECT_EQ(closes, 2);  // the released one is not closed, the empty ones neither
}

}  // namespace

namespace {

// What an antivirus program does to a new file it scans: holds it open
// without any sharing for a while, from another thread, then lets it go.
class BriefHolder {
public:
    BriefHolder(const Text& path, DWORD holdMs)
        : file_(CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)),
          holdMs_(holdMs),
          thread_(file_ != INVALID_HANDLE_VALUE ? CreateThread(nullptr, 0, &BriefHolder::LetGoLater, this, 0, nullptr)
                                                : nullptr) {}
    ~BriefHolder() {
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        } else if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
    }
    BriefHolder(const BriefHolder&) = delete;
    BriefHolder& operator=(const BriefHolder&) = delete;
    bool holding() const { return thread_ != nullptr; }

private:
    static DWORD WINAPI LetGoLater(void* self) {
        auto* holder = static_cast<BriefHolder*>(self);
        Sleep(holder->holdMs_);
        CloseHandle(holder->file_);
        return 0;
    }
    HANDLE file_;
    DWORD holdMs_;
    HANDLE thread_;
};

// Each rename meets a file held without sharing: held for 2 s it succeeds
// once the holder lets go; held past the cap (short here) it fails cleanly,
// with every file as it was.
TEST(BusyFiles, RenamesWaitOutABriefHoldAndGiveUpAtTheCap) {
    enum class Op { MoveHeldSource, ReplaceHeldTarget, CommitOverHeldTarget };
    const struct {
        const char* name;
        Op op;
        DWORD holdMs;
        unsigned capMs;
        bool succeeds;
    } cases[] = {
        {"move, source held 2 s", Op::MoveHeldSource, 2000, kBusyWaitCapMs, true},
        {"move, source held past the cap", Op::MoveHeldSource, 1000, 300, false},
        {"replacing move, target held 2 s", Op::ReplaceHeldTarget, 2000, kBusyWaitCapMs, true},
        {"replacing move, target held past the cap", Op::ReplaceHeldTarget, 1000, 300, false},
        {"staged commit, target held 2 s", Op::CommitOverHeldTarget, 2000, kBusyWaitCapMs, true},
        {"staged commit, target held past the cap", Op::CommitOverHeldTarget, 1000, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("dadude-busy-test");
        const Text from = dir.path() + "\\new.exe", to = dir.path() + "\\tool.exe";
        if (c.op != Op::CommitOverHeldTarget) {
            ASSERT_TRUE(WriteFileWithDirs(Widen(from), "new build"));
        }
        if (c.op != Op::MoveHeldSource) {
            ASSERT_TRUE(WriteFileWithDirs(Widen(to), "old build"));
        }
        StagedFile staged;
        if (c.op == Op::CommitOverHeldTarget) {
            ASSERT_TRUE(staged.Open(Widen(to)));
            ASSERT_TRUE(staged.Write("new build", 9));
        }
        const ULONGLONG start = GetTickCount64();
        bool done = false;
        {
            BriefHolder holder(c.op == Op::MoveHeldSource ? from : to, c.holdMs);
            ASSERT_TRUE(holder.holding());
            switch (c.op) {
            case Op::MoveHeldSource: done = MoveFileWhileBusy(Widen(from), Widen(to), MOVEFILE_WRITE_THROUGH, c.capMs); break;
            case Op::ReplaceHeldTarget:
                done = MoveFileWhileBusy(Widen(from), Widen(to), MOVEFILE_REPLACE_EXISTING, c.capMs);
                break;
            case Op::CommitOverHeldTarget: done = staged.Commit(true, c.capMs); break;
            }
            const ULONGLONG took = GetTickCount64() - start;
            if (c.succeeds) {
                EXPECT_GE(took, c.holdMs - 100) << "it went through while the file was held";
            } else {
                EXPECT_LT(took, c.holdMs) << "it gave up at the cap, not when the holder let go";
            }
        }
        EXPECT_EQ(done, c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(Read(to), "new build");
            EXPECT_EQ(EntryNames(dir.path()), TextList{"tool.exe"});
        } else if (c.op == Op::MoveHeldSource) {
            EXPECT_EQ(EntryNames(dir.path()), TextList{"new.exe"});
        } else {
            EXPECT_EQ(Read(to), "old build");
            const TextList left = c.op == Op::ReplaceHeldTarget ? TextList{"new.exe", "tool.exe"} : TextList{"tool.exe"};
            EXPECT_EQ(EntryNames(dir.path()), left) << "a failed commit leaves no temporary file";
        }
    }
}

// A target still held after the waits (an exe that a process runs) keeps
// the staged file open for a later try, which puts it in place once the
// target is free; the program's end removes one that never got there.
TEST(BusyFiles, CommitUnlessBusyKeepsTheStagedFileForALaterTry) {
    TempDir dir("dadude-busy-test");
    const Text to = dir.path() + "\\tool.exe", other = dir.path() + "\\other.exe";
    ASSERT_TRUE(WriteFileWithDirs(Widen(to), "old build"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(other), "old other"));
    StagedFile staged, never;
    ASSERT_TRUE(staged.Open(Widen(to)) && staged.Write("new build", 9));
    ASSERT_TRUE(never.Open(Widen(other)) && never.Write("new other", 9));
    {
        BriefHolder holder(to, 1000);
        BriefHolder otherHolder(other, 1000);
        ASSERT_TRUE(holder.holding() && otherHolder.holding());
        EXPECT_EQ(staged.CommitUnlessBusy(true, 200), StagedFile::Outcome::Busy);
        EXPECT_EQ(never.CommitUnlessBusy(true, 200), StagedFile::Outcome::Busy);
        EXPECT_EQ(EntryNames(dir.path()).size(), 4u) << "both temporary files are kept";
    }
    EXPECT_EQ(staged.CommitUnlessBusy(true, 200), StagedFile::Outcome::Done);
    EXPECT_EQ(Read(to), "new build");
    DiscardStagedFiles();  // the program's end
    EXPECT_EQ(never.CommitUnlessBusy(true, 200), StagedFile::Outcome::Failed);
    EXPECT_EQ(Read(other), "old other");
    EXPECT_EQ(EntryNames(dir.path()), (TextList{"other.exe", "tool.exe"})) << "no temporary file left";
}

// Only a hold is waited out: a refusal for any other reason (a file already
// under the name of a rename that never replaces, a missing source, a
// directory in the target's place) fails at once.
TEST(BusyFiles, OtherRefusalsAreNotRetried) {
    TempDir dir("dadude-busy-test");
    const Text from = dir.path() + "\\a", to = dir.path() + "\\b", folder = dir.path() + "\\d";
    ASSERT_TRUE(WriteFileWithDirs(Widen(from), "a"));
    ASSERT_TRUE(WriteFileWithDirs(Widen(to), "b"));
    ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(MoveFileWhileBusy(Widen(from), Widen(to), 0, kBusyWaitCapMs));
    EXPECT_FALSE(MoveFileWhileBusy(Widen(dir.path() + "\\missing"), Widen(to), MOVEFILE_REPLACE_EXISTING, kBusyWaitCapMs));
    EXPECT_FALSE(MoveFileWhileBusy(Widen(from), Widen(folder), MOVEFILE_REPLACE_EXISTING, kBusyWaitCapMs));
    EXPECT_FALSE(WriteFileAtomically(Widen(folder), "x"));
    EXPECT_LT(GetTickCount64() - start, 1000u);
}

}  // namespace
