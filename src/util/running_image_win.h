// Whether a program file is running now.
#pragma once

#include <string>

#include "util/text.h"

// True when a process (of any user that the program may ask about) runs the
// file at path as its program: the same file, compared by volume and file
// index, whatever name or drive it was started by. Windows refuses to replace
// such a file; asking first says so without the waits for a file that is
// only held for a moment. False when path cannot be opened.
bool ProgramFileRunning(const Text& path);

// Whether the running-program check may open image, another process's
// program path: a drive-letter path (local_path.h) on a drive the system
// calls fixed. A share (UNC or mapped), a removable or optical drive, a RAM
// disk and a device path are never opened.
bool ImageOnLocalFixedDrive(const std::wstring& image);
