// The protected lists a program file and a program folder are given, and
// the reading of lists that tells whether others could change a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "support/file_checks_win.h"
#include "support/temp_dir_win.h"
#include "util/access_list_win.h"
#include "util/encoding_win.h"
#include "util/file_io_win.h"
#include "util/staged_file_win.h"

namespace {

// A program file's access list: protected (nothing inherited from a folder
// others can write), SYSTEM and the administrators (the running user when
// not elevated) in full control, every other user reading and running it;
// elevated, the administrators own it. The expected list is written out
// here, its keeper chosen by the test's own reading of the token. Wine 8
// stores no descriptor a file is created with (it keeps Unix mode bits and
// reads back a list made from them, always owned by the Wine user), so the
// descriptor is checked as the program hands it to CreateFileW, and the
// file a staging makes is checked for what Wine keeps and Windows shows
// alike: no entry inherited, and nobody but SYSTEM, the administrators and
// the running user given more than reading and running it.
struct AllowedAce {
    Text sid;
    DWORD mask;
    BYTE flags;
    bool operator<(const AllowedAce& o) const {
        return std::tie(sid, mask, flags) < std::tie(o.sid, o.mask, o.flags);
    }
    bool operator==(const AllowedAce& o) const { return sid == o.sid && mask == o.mask && flags == o.flags; }
};

std::ostream& operator<<(std::ostream& out, const AllowedAce& ace) {
    return out << "{" << ace.sid << " 0x" << std::hex << ace.mask << " flags 0x" << int(ace.flags) << std::dec << "}";
}

// The entries of a list in their order; an entry that allows nothing is
// shown with the SID "not an allowing entry".
std::vector<AllowedAce> AllowedAces(const ACL* dacl) {
    std::vector<AllowedAce> aces;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header))) break;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            aces.push_back({"not an allowing entry", 0, header->AceFlags});
            continue;
        }
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        aces.push_back({SidText(&ace->SidStart), ace->Mask, header->AceFlags});
    }
    return aces;
}

// What a descriptor holds: its list (null when it has none) and that list's
// entries, whether the list is protected, and its owner ("none" when unset).
struct DescriptorParts {
    PACL dacl = nullptr;
    std::vector<AllowedAce> aces;
    bool isProtected = false;
    Text owner = "none";
};

DescriptorParts PartsOf(PSECURITY_DESCRIPTOR sd) {
    DescriptorParts parts;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    parts.isProtected = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(sd, &present, &parts.dacl, &defaulted) || !present) parts.dacl = nullptr;
    parts.aces = AllowedAces(parts.dacl);
    PSID owner = nullptr;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner) parts.owner = SidText(owner);
    return parts;
}

const Text kAdmins = "S-1-5-32-544", kSystem = "S-1-5-18", kUsers = "S-1-5-32-545";
constexpr DWORD kFullControl = 0x1f01ff, kReadAndRun = 0x1200a9;

TEST(StagedFile, AProgramFileGetsAProtectedAccessList) {
    ASSERT_EQ(DWORD(FILE_ALL_ACCESS), kFullControl);
    ASSERT_EQ(DWORD(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), kReadAndRun);
    const bool elevated = TokenElevated();
    const Text keeper = elevated ? kAdmins : RunningUserSidText();
    ASSERT_FALSE(keeper.empty());

    PSECURITY_DESCRIPTOR sd = NewProgramFileDescriptor();
    ASSERT_NE(sd, nullptr);
    const DescriptorParts parts = PartsOf(sd);
    ASSERT_NE(parts.dacl, nullptr);
    EXPECT_TRUE(parts.isProtected) << "nothing inherited from the folder";
    // Neither inherited nor passed on (flags 0), in this order.
    const std::vector<AllowedAce> expected = {
        {kSystem, kFullControl, 0},
        {keeper, kFullControl, 0},
        {kUsers, kReadAndRun, 0},
    };
    EXPECT_EQ(parts.aces, expected);
    EXPECT_EQ(parts.owner, elevated ? kAdmins : Text("none"));
    LocalFree(sd);

    // The file a staging makes, read back, against one that takes what its
    // folder passes on: only the program file passes.
    TempDir dir("dadude-acl-test");
    const Text user = RunningUserSidText();
    const struct {
        FileAccess access;
        const char* name;
        bool kept;
    } cases[] = {
        {FileAccess::ProgramFile, "program.exe", true},
        {FileAccess::Inherited, "data.sav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Text path = dir.path() + "\\" + c.name;
        StagedFile staged;
        ASSERT_TRUE(staged.Open(Widen(path), c.access));
        ASSERT_TRUE(staged.Write("MZ", 2));
        ASSERT_TRUE(staged.Commit());
        FileHandle file(CreateFileW(Widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        PACL fileList = nullptr;
        PSECURITY_DESCRIPTOR fileSd = nullptr;
        ASSERT_EQ(GetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &fileList,
                                  nullptr, &fileSd),
                  DWORD(ERROR_SUCCESS));
        const std::vector<AllowedAce> aces = AllowedAces(fileList);
        LocalFree(fileSd);
        ASSERT_FALSE(aces.empty());
        std::vector<AllowedAce> beyond;  // what the program file must not have
        for (const AllowedAce& ace : aces) {
            const bool keeperOfIt = ace.sid == kSystem || ace.sid == kAdmins || ace.sid == user;
            if ((ace.flags & INHERITED_ACE) || (!keeperOfIt && ace.sid != kUsers) ||
                (!keeperOfIt && (ace.mask & ~kReadAndRun)))
                beyond.push_back(ace);
        }
        EXPECT_EQ(beyond.empty(), c.kept) << ::testing::PrintToString(aces);
    }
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
TEST(HeldFolder, AProgramFolderGetsAListOnWhichOthersCannotRemoveIt) {
    PSECURITY_DESCRIPTOR sd = NewProgramFolderDescriptor();
    ASSERT_NE(sd, nullptr);
    DescriptorParts parts = PartsOf(sd);
    ASSERT_NE(parts.dacl, nullptr);
    EXPECT_TRUE(parts.isProtected) << "nothing inherited from C:\\";
    std::vector<AllowedAce>& aces = parts.aces;
    const Text admins = "S-1-5-32-544", system = "S-1-5-18", users = "S-1-5-32-545", signedIn = "S-1-5-11";
    const BYTE passedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const DWORD readRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const DWORD modify = readRun | FILE_GENERIC_WRITE | DELETE;
    // On the folder itself: what modify gives but DELETE (and never
    // WRITE_DAC, WRITE_OWNER or FILE_DELETE_CHILD, which modify lacks too).
    const DWORD addInside = modify & ~static_cast<DWORD>(DELETE);
    std::vector<AllowedAce> expected = {
        {system, FILE_ALL_ACCESS, passedOn},
        {TokenElevated() ? admins : RunningUserSidText(), FILE_ALL_ACCESS, passedOn},
        {users, readRun, passedOn},
        {signedIn, addInside, 0},
        {signedIn, modify, static_cast<BYTE>(passedOn | INHERIT_ONLY_ACE)},
    };
    std::sort(aces.begin(), aces.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aces, expected);
    EXPECT_EQ(addInside & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY), DWORD(FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY));
    EXPECT_EQ(modify, 0x1301bfu) << "what C:\\ passes on to signed-in users";
    EXPECT_FALSE(FolderOthersMayRemove(parts.dacl));
    LocalFree(sd);
}

TEST(FolderOthersMayRemove, OnlyRightsOverTheFolderItselfCount) {
    const Text user = RunningUserSidText();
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

}  // namespace
