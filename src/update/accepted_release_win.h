// The release number this user has accepted, for a build made with a vendor
// key (update_check.h says how the check uses it).
#pragma once

#include <cstdint>

// The highest release number accepted, kept per user under
// HKEY_CURRENT_USER\subKey as the REG_QWORD "AcceptedRelease". Reading gives
// 0 when there is none or the value is not a REG_QWORD; recording never
// lowers it.
constexpr wchar_t kAcceptedReleaseKey[] = L"Software\\DAdude";
uint64_t ReadAcceptedRelease(const wchar_t* subKey);
bool RecordAcceptedRelease(const wchar_t* subKey, uint64_t release);
