// Files, directories and the program's own location, over the W functions.
// Paths are UTF-16 from the system call that gave them to the one that uses
// them: a user's folder may be named in a language code page 936 cannot
// write, and a "?" in its place names no file. Texts (CP936) are converted
// with code page 936 named explicitly, so the program behaves the same on
// any display language; only names from the server or the program's own
// constants are widened to be joined to a path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/busy_retry.h"
#include "util/folder_keeping.h"
#include "util/handle_win.h"
#include "util/text.h"

std::wstring Widen(const Text& text);       // CP936 -> UTF-16
Text Narrow(const std::wstring& text);      // UTF-16 -> CP936 (unmappable: '?')
Text Utf8ToCp936(const std::string& utf8);  // the catalogue travels as UTF-8
std::wstring Utf8ToWide(const std::string& utf8);
// True when code page 936 writes text exactly: widening its CP936 form gives
// it back.
bool WritableInCp936(const std::wstring& text);

// True when an entry (a file or a directory) of exactly this name exists. No
// pattern matching: a path holding a wildcard ("*", "?", or the "<", ">" and
// '"' that a directory search also takes for wildcards) names no entry and
// gives false, as do an empty path and one ending in a separator.
bool FileExists(const std::wstring& path);

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, Bytes& content);
// The whole file when it holds at most maxBytes; false otherwise, with
// *tooLarge set when it is there but bigger (then nothing is read).
bool ReadFileUpTo(const std::wstring& path, size_t maxBytes, Bytes& content, bool* tooLarge = nullptr);

// A rename refused because another program holds the file (a sharing or
// lock violation, or the access denied that Windows gives for a file open
// without delete sharing or waiting to be deleted) is tried again, with the
// waits of RetryWhileBusy, up to busyCapMs; any other failure at once.
// flags: those of MoveFileExW.
bool MoveFileWhileBusy(const std::wstring& from, const std::wstring& to, unsigned long flags, unsigned busyCapMs = kBusyWaitCapMs);
// Whether a GetLastError value says that another program holds the file.
bool FileBusyError(unsigned long error);

// True when the path's directory part exists afterwards (all missing levels
// are created at once). A relative or empty directory part is refused.
bool EnsureDirectoryOf(const std::wstring& path);

// Creates the path's directories, then creates or truncates the file at the
// path as given and writes all of content. False when either step fails.
bool WriteFileWithDirs(const std::wstring& path, const Bytes& content);

// Like WriteFileWithDirs, but the file appears whole or not at all: the
// content goes to a new temporary file in the same directory (a StagedFile),
// is flushed unless told not to, then renamed over the target. A failure
// leaves no temporary file behind.
bool WriteFileAtomically(const std::wstring& path, const Bytes& content, bool flush = true);

// A number in decimal, for file names.
std::wstring DecimalW(unsigned long value);

// Removes the temporary files of every StagedFile still open (the program's
// end, where the threads writing them are cut off).
void DiscardStagedFiles();

// True when the program runs with the administrators' rights (the group is
// enabled in its token).
bool RunningElevated();
// The SID of the user the process runs as (not its owner group), read once;
// null when it cannot be read. Points into memory kept for the whole run.
PSID RunningUserSid();

// Who may change a file the program writes. A program file (an installed
// product, the program's own next build) gets a protected access list, so
// that no other user of the PC can replace or alter it whatever the folder
// lets them do: SYSTEM and the administrators in full control (the running
// user in place of the administrators when the program runs without
// elevation), every other user reading and running it, nothing inherited.
// Elevated, the administrators own it. Any other file takes what its folder
// passes on.
enum class FileAccess { Inherited, ProgramFile };

// The descriptor a program file is created with (null when it cannot be
// made); free it with LocalFree.
PSECURITY_DESCRIPTOR NewProgramFileDescriptor();

// The list a folder the program installs into is given: SYSTEM and the
// administrators (the running user in their place without elevation) in
// full control of it and of all that is made inside; every other signed-in
// user listing it and adding files and folders to it, but never deleting or
// renaming it, changing its list or owner, or deleting what is inside it
// past that entry's own list; what is made inside gives them, as C:\ gives
// a new folder, modify (data a product writes stays writable by its users).
// Protected, nothing inherited. Null when it cannot be made; free it with
// LocalFree.
PSECURITY_DESCRIPTOR NewProgramFolderDescriptor();

// True when a folder's list lets anyone but SYSTEM, the administrators or
// the running user delete or rename the folder, change its list or owner, or
// delete what is in it (a null list lets everyone). Entries only passed on
// to what is made inside do not count.
bool FolderOthersMayRemove(const ACL* dacl);

// A file written piece by piece that appears under its name whole or not at
// all: the pieces go to a new temporary file beside it (never one that was
// there: the folder may be writable by others, and a link planted under a
// name the program would truncate could lead the write into another file),
// which Commit flushes (unless told not to) and renames over the target.
// The temporary file is open without delete sharing, so nobody can rename it
// away and put a file of theirs under its name, and Commit renames it through
// its own handle, never by name: what lands under the target is what was
// written. Without a Commit that succeeded, the temporary file is removed
// through its handle: by the owner, or by DiscardStagedFiles when the
// program ends while it is still being written.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Creates the temporary file for target (and target's folders).
    bool Open(const std::wstring& target, FileAccess access = FileAccess::Inherited);
    bool Write(const char* data, size_t size);
    // Empties the temporary file through its handle, for a download that
    // starts again from its first byte; the file stays open and held.
    bool Truncate();
    // Writes what was written through to the disk (Commit does it too).
    bool Flush();
    // True when the temporary file holds exactly content, read back through
    // its handle (compared piecewise: no second copy in memory).
    bool Holds(const Bytes& content);
    // A rename that another program's hold refuses is tried again for up to
    // busyCapMs (see MoveFileWhileBusy).
    bool Commit(bool flush = true, unsigned busyCapMs = kBusyWaitCapMs);
    // Like Commit, but a target still held after the waits (an exe that a
    // process runs, say) leaves the temporary file open and staged, for a
    // later try: Busy. Done and Failed are Commit's true and false.
    enum class Outcome { Done, Busy, Failed };
    Outcome CommitUnlessBusy(bool flush = true, unsigned busyCapMs = kBusyWaitCapMs);
    // Removes the temporary file; nothing is left of this staging.
    void Discard();

    // Stages target in the named file part (beside target, a name the caller
    // keeps for a download that may go on in a later run) instead of a new
    // temporary name. A file already there is taken, its bytes kept, only
    // when it is a plain file that no other user could have put there or
    // changed (ProgramFileInstalled's test, then the very file it vouched
    // for opened without following a link); otherwise a new one is created
    // (create-new). kept: the bytes it holds. False when neither can be
    // done: the caller then stages under a new name with Open.
    bool OpenNamed(const std::wstring& target, const std::wstring& part, FileAccess access, uint64_t& kept);
    // The staged bytes read back from the first, piece by piece, through the
    // handle; later writes go on at the end. False when a read fails.
    bool ReadBack(const std::function<void(const char*, size_t)>& piece);
    // The last write failed for want of room on the disk.
    bool diskFull() const { return diskFull_; }

private:
    std::wstring target_, temp_;
    FileHandle file_;
    bool diskFull_ = false;
};

// A folder held open while files are put into it. A folder that every
// signed-in user may write (one made under C:\, say) can be replaced by any
// of them with a link or junction to another place, and an elevated write
// would then land there. Hold takes only a real folder, not a link, and
// while it is held the folder cannot be renamed, deleted or replaced (it is
// open without delete sharing). StillReal tells whether it is still a real
// folder: an empty one could meanwhile have been made a junction in place,
// which a folder holding a file of ours can no longer be.
class HeldFolder {
public:
    bool Hold(const std::wstring& folder);  // false when missing, not a folder, or a link
    bool StillReal() const;
    // Whoever created a folder owns it and can always change its access list.
    // Run elevated, the program makes the administrators the owner of a held
    // folder that anyone but the administrators or SYSTEM owns; false when
    // that cannot be done. Without elevation no owner is changed (true).
    bool ClaimOwnership() const;
    // Whoever may delete a folder may rename it away and put a folder of
    // theirs, with files of theirs, under its name. A held folder whose list
    // lets anyone but its keepers do that (as the list a folder made under
    // C:\ inherits does) gets the program folder list
    // (NewProgramFolderDescriptor), when the program owns it or runs
    // elevated (after ClaimOwnership); a list that already keeps others out
    // is left as it is. Without elevation another user's folder is left as
    // it is too (true). False when the list should be set and cannot be.
    bool CloseToOthers() const;
    // Who owns the held folder, and whether its list lets anyone but its
    // keepers remove it (FolderOthersMayRemove); false when unreadable.
    bool Keeping(FolderOwner& owner, bool& othersMayRemove) const;
    // Puts another user's folder out of the way (JudgeInstallFolder): lets
    // the hold go, renames the real folder under the name, through a handle
    // that does not follow a link, to a fresh name beside it (the name, a
    // dot, 16 random hex digits, ".old"; never over anything), makes a new
    // empty folder under the name with the program folder list and holds
    // that. What was inside stays in the renamed folder, its owner's. False
    // when any step fails, and then nothing is held.
    bool MoveAsideAndMakeAnew();

private:
    bool HoldPath();  // holds path_

    std::wstring path_;
    FileHandle handle_;
};

// A staging that a crash or a kill cut off leaves its temporary file behind
// (target + "." + 16 hex digits + ".part"). Removes those of target, at most
// a bounded number, each only when it is a plain file of one name that no
// other user could have made or changed (ProgramFileInstalled's rule: as a
// program file's staging is made) and that nobody holds open (a staging
// still being written is held). Anything else under such a name stays.
void RemoveLeftoverStagedFiles(const std::wstring& target);

// Which file a handle is, and its size and last-write time (FILETIME ticks).
struct FileStamp {
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileStamp& o) const {
        return size == o.size && lastWrite == o.lastWrite && volume == o.volume && index == o.index;
    }
};
bool StampOf(HANDLE file, FileStamp& stamp);

// True when a program file is at path that no other user could have put
// there or changed: a plain file (no folder, no link) owned by the
// administrators, SYSTEM or the running user (only they can make a file
// theirs), whose
// access list lets nobody else write, delete or re-own it. A file that
// another user planted, or that takes its list from a folder others can
// write, is no installed product. With stamp, the file's stamp as read
// through the handle that vouched for it.
bool ProgramFileInstalled(const std::wstring& path, FileStamp* stamp = nullptr);

// path opened for reading when it is still the very file stamp describes,
// unchanged; shared for reading and deleting only, so nobody writes it while
// it is open (a rename over it still goes through). Empty otherwise.
FileHandle OpenStampedForReading(const std::wstring& path, const FileStamp& stamp);

// Holds top and each folder of file's path below it, from the top down, each
// a real folder (HeldFolder): a link or junction anywhere on the way would
// lead a write or a delete out of top. top may end in a separator or not;
// file must lie below it. False when any of them is not a real folder. With
// create, a missing folder below top is made first, inside its held parent.
bool HoldFolderChain(const std::wstring& top, const std::wstring& file, std::vector<HeldFolder>& held,
                     bool create = false);
bool AllStillReal(const std::vector<HeldFolder>& held);

// Everything up to and including the last separator ("/" or "\"), each "/"
// made "\" and each pair "\\" one "\" (as DirectoryPart does for a Text);
// empty when there is none.
std::wstring DirectoryPartW(const std::wstring& path);
// Removes the plain file at path (no folder, no link, one name only) when
// it was last written more than olderThanSeconds ago, through a handle that
// follows no link. False when nothing was removed.
bool RemoveFileOlderThan(const std::wstring& path, uint64_t olderThanSeconds);
// The bytes that the running user may still write to the volume that holds
// folder; false when the system cannot say.
bool FreeBytesFor(const std::wstring& folder, uint64_t& bytes);

// The running executable's directory without a trailing backslash, and its
// file name with extension, as the system gives them.
std::wstring runDirectory();
std::wstring executableName();
std::wstring executablePath();

// The program's own place for the portable core, which names files by CP936
// texts: the run directory and the exe's name narrowed (a "?" for each
// character that code page 936 lacks), to which it appends names of its own
// (".bak", ".pieces") and the server's (update list lines). ExactPath gives
// the wide path behind such a text: the exe's path or its directory as the
// system gave it, followed by the rest widened. Empty for a text that starts
// with neither, so nothing narrowed on the way reaches a file.
struct ProgramPlace {
    std::wstring directory;  // without a trailing separator
    std::wstring name;
    Text directoryText, nameText;

    static ProgramPlace Of(const std::wstring& exePath);
    static ProgramPlace Running() { return Of(executablePath()); }
    std::wstring exePath() const { return directory + L"\\" + name; }
    Text exePathText() const { return directoryText + "\\" + nameText; }
    std::wstring ExactPath(const Text& path) const;
};
