// The install-folder check: the install folder and the folders of a program
// file's path below it, held as real folders that no other user may change
// while a product goes into them.
#pragma once

#include <vector>

#include "util/held_folder_win.h"
#include "util/text.h"

// Holds the install folder and each folder of the program file's path below
// it (HoldFolderChain), and makes sure that no other user may change any of
// them (JudgeInstallFolder): whoever may could swap the program that someone
// else then runs. Each one inherits from C:\ the right of every signed-in
// user to delete it, so any of them could rename it away and put a folder of
// theirs in its place, where every user's shortcut would start their file:
// each gets a list that keeps them from that (CloseToOthers), and still lets
// them add files. A folder that another user made first may hold anything of
// theirs: run elevated, the program renames it aside and makes a new one;
// without elevation it is refused (OthersMayChange), as is an
// administrators' folder open to others, whose list it may not set.
enum class FolderHold { Held, OthersMayChange, Failed };
FolderHold HoldFolders(const Text& installDir, const Text& programFile, std::vector<HeldFolder>& held);
