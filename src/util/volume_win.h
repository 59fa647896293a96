// What the volume says of a file and of itself: which file an open handle
// is (its volume and index), with its size and last-write time, and the
// room left on a volume.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "util/handle_win.h"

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

// path opened for reading when it is still the very file stamp describes,
// unchanged; shared for reading and deleting only, so nobody writes it while
// it is open (a rename over it still goes through). Empty otherwise.
FileHandle OpenStampedForReading(const std::wstring& path, const FileStamp& stamp);

// The bytes that the running user may still write to the volume that holds
// folder; false when the system cannot say.
bool FreeBytesFor(const std::wstring& folder, uint64_t& bytes);
