#include <gtest/gtest.h>

#include "util/folder_keeping.h"

namespace {

// Every owner, list and rights of the program: only a folder nobody else may
// change is used as it stands; one the program may close to others is
// closed; another user's is left to them (elevated) or refused.
TEST(JudgeInstallFolder, OnlyAFolderNobodyElseMayChangeIsUsed) {
    const struct {
        const char* name;
        FolderOwner owner;
        bool othersMayRemove, elevated;
        FolderStep step;
    } cases[] = {
        {"the user's own, closed", FolderOwner::RunningUser, false, false, FolderStep::Use},
        {"the user's own, closed, elevated", FolderOwner::RunningUser, false, true, FolderStep::Use},
        // Made by the user under C:\, whose list passes on delete to all.
        {"the user's own, open", FolderOwner::RunningUser, true, false, FolderStep::CloseToOthers},
        {"the user's own, open, elevated", FolderOwner::RunningUser, true, true, FolderStep::CloseToOthers},
        {"the administrators', closed", FolderOwner::Administrators, false, false, FolderStep::Use},
        {"the administrators', closed, elevated", FolderOwner::Administrators, false, true, FolderStep::Use},
        {"the administrators', open", FolderOwner::Administrators, true, false, FolderStep::Refuse},
        {"the administrators', open, elevated", FolderOwner::Administrators, true, true, FolderStep::CloseToOthers},
        // Its owner can set its list at will, whatever it says now.
        {"another user's, closed", FolderOwner::OtherUser, false, false, FolderStep::Refuse},
        {"another user's, open", FolderOwner::OtherUser, true, false, FolderStep::Refuse},
        {"another user's, closed, elevated", FolderOwner::OtherUser, false, true, FolderStep::MoveAsideAndMakeAnew},
        {"another user's, open, elevated", FolderOwner::OtherUser, true, true, FolderStep::MoveAsideAndMakeAnew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeInstallFolder(c.owner, c.othersMayRemove, c.elevated), c.step);
    }
}

}  // namespace
