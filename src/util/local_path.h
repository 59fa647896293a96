// Which paths name a file through a drive letter and nothing else.
#pragma once

#include <string>

// True for "C:\dir\file.exe" (either separator, any letter case): the only
// form of path the running-program check opens, after the system has said
// that its drive is a fixed one. False for a UNC path ("\\host\share\..."),
// a "\\?\" or "\\.\" path (of a device, a volume or "UNC\host"), an NT path
// ("\Device\...", "\??\..."), a path relative to a drive's current folder
// ("C:file") or to the current folder, and anything with a NUL or a ':' past
// the drive (a stream): opening any of those may ask another host, a device
// or a stream rather than a local file.
bool IsDriveLetterPath(const std::wstring& path);
