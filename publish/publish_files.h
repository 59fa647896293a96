// Turning a built executable into the update server's files: the version
// file, the update list and the MD5-named pieces. The layout is computed in
// memory first, so tests can check it without touching the disk, and is
// written with the same digest and splitting code that the program uses to
// verify what it downloads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/text.h"

struct PublishedPiece {
    Text listLine;  // "/files/<md5>.bin": the path on the server, as listed
    Bytes content;
};

struct PublishedUpdate {
    Text versionText;  // 32 lower-case hex digits, nothing else
    Text listText;     // one line per piece, CR LF separated, final CR LF
    std::vector<PublishedPiece> pieces;  // in list order; equal pieces repeat
};

constexpr size_t kDefaultPieceSize = 1024 * 1024;

// False (with a reason) for an empty build, a zero piece size or a prefix
// that is not a safe server path ("/" followed by a relative path, or empty).
bool LayOutUpdate(const Bytes& exe, size_t pieceSize, const Text& prefix, PublishedUpdate& out,
                  std::string& error);

// The files of a publication, relative to the served folder, in the order
// they must reach a server: the pieces (each once), the list, the signed
// statement (when there is one), and the version file last. A client acts
// on the version file: whatever it then asks for must already be there. A
// copy to a CDN or object store follows this order ("publish
// --upload-order" prints it).
// A signed publication also carries its release note (launcherrelease.txt,
// which no client reads) right after the statement.
TextList UploadOrder(const PublishedUpdate& update, bool signed_, bool releaseNote = false);

// Writes the files of UploadOrder into dir, in that order, each under a
// temporary name and then renamed, so that a server already serving dir
// never offers a version whose list, statement or pieces are missing.
// statementText is the signed release statement (vendor_signing.h),
// written as launchersign.html; empty for an unsigned publication.
// releaseNote, when not empty, is written as launcherrelease.txt after it.
bool WritePublishedUpdate(const std::string& dir, const PublishedUpdate& update, std::string& error,
                          const Text& statementText = Text(), const Text& releaseNote = Text());

// The publication in dir read back: its version file, list and pieces, each
// piece checked against the MD5 in its name and the joined build against
// the version file, so that what is copied elsewhere is the build that was
// signed. build gets the joined build.
bool ReadPublishedUpdate(const std::string& dir, PublishedUpdate& update, Bytes& build, std::string& error);

// Removes the publication in dir that the tool wrote: the version file
// first (nothing then points at the rest), the statement, the release note,
// the list, the pieces its list names, and the folders that are left empty,
// dir itself last. Nothing else is removed: a file the tool did not write
// keeps its folder. False, with what stayed, when something could not go.
bool RemovePublishedUpdate(const std::string& dir, std::string& error);

// Removes the pieces below dir that oldList named and newList does not (a
// replaced staged build's leftovers).
void RemoveUnlistedPieces(const std::string& dir, const Text& oldList, const Text& newList);

// A channel's name, the folder below the server's one that it is published
// in: 1 to 32 of a-z, 0-9 and "-".
bool IsPublishChannel(const Text& name);

// Whole-file helpers of the tool (native only).
bool ReadFileBytes(const std::string& path, Bytes& content);
// The update check's bounded read: false, with *tooLarge set (when given),
// for a file of more than maxBytes, which is then not read.
bool ReadFileBytesUpTo(const std::string& path, size_t maxBytes, Bytes& content, bool* tooLarge);
bool WriteFileReplacing(const std::string& path, const Bytes& content, std::string& error);
// The names of the plain files in a folder (no folders, no links); empty
// when it cannot be read. The update check's listing, on this side.
TextList PlainFileNames(const std::string& folder);
