#include "update/piece_cache.h"

#include <set>

#include "update/piece_name.h"
#include "util/ascii.h"

namespace {

// The non-blank lines of a recorded list; false when there are none or one
// of them names no piece.
bool ReadRecord(const UpdateEnvironment& env, TextList& lines) {
    Bytes record;
    // A record is a list the program wrote; one bigger than a list may be was
    // not, and is not read.
    if (!env.ReadFileUpTo(PieceRecordPath(env), kMaxListBytes, record, nullptr)) return false;
    for (const Text& line : SplitText(TextFromBytes(record), "\r\n")) {
        if (line.empty()) continue;
        if (!IsSafeListLine(line)) return false;
        lines.push_back(line);
    }
    return !lines.empty();
}

}  // namespace

Text PieceRecordPath(const UpdateEnvironment& env) { return env.runDirectory + "/" + env.executableName + ".pieces"; }

void CleanPieceCache(const UpdateEnvironment& env, const TextList& lines) {
    TextList previous;
    if (ReadRecord(env, previous)) {
        TextList named;
        for (const Text& line : lines) {
            if (!line.empty()) named.push_back(line);
        }
        named.insert(named.end(), previous.begin(), previous.end());
        // Piece lines are ASCII; Windows compares file names without case.
        std::set<Text> keep, seenFolders;
        TextList folders;  // "/files", or "" for the program's directory itself
        for (const Text& line : named) {
            keep.insert(AsciiLower(line));
            const Text folder = line.substr(0, line.rfind('/'));
            if (seenFolders.insert(AsciiLower(folder)).second) folders.push_back(folder);
        }
        for (const Text& folder : folders) {
            for (const Text& name : env.ListFiles(env.runDirectory + folder)) {
                const Text line = folder + "/" + name;
                if (IsPieceName(name) && !keep.count(AsciiLower(line))) env.RemoveFile(env.runDirectory + line);
            }
        }
    }
    Text record;
    for (const Text& line : lines) {
        if (!line.empty()) record += line + "\r\n";
    }
    env.WriteFileAtomically(PieceRecordPath(env), record);
}
