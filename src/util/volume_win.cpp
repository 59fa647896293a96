/*
 * Reads from an open handle which file it is (volume serial and file index) together with its size
 * and last-write time. It reopens a path only when those four values still match a recorded stamp,
 * and it asks the system for a folder's free space.
 */
#include "util/volume_win.h"

bool StampOf(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    // Each 64-bit value joins its high and low 32-bit halves; high 1 and low 5 give 0x100000005.
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.lastWrite = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link at path itself rather than its target, so a link put
// in place of the file carries another stamp.
FileHandle OpenStampedForReading(const std::wstring& path, const FileStamp& stamp) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FileStamp now;
    // The stamp is read from the opened handle, so the comparison describes the very file that
    // will be read.
    if (!file || !StampOf(file.Get(), now) || !(now == stamp)) return FileHandle();
    return file;
}

bool FreeBytesFor(const std::wstring& folder, uint64_t& bytes) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return false;
    bytes = free.QuadPart;
    return true;
}
