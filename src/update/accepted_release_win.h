// The release numbers this user has accepted, for a build made with a vendor
// key: of the update (update_check.h says how the check uses it) and of the
// signed catalogue (catalogue.h).
#pragma once

#include <cstdint>

// The highest release number accepted, kept per user under
// HKEY_CURRENT_USER\subKey as a REG_QWORD named valueName. Reading gives 0
// when there is none or the value is not a REG_QWORD; recording never lowers
// it.
constexpr wchar_t kAcceptedReleaseKey[] = L"Software\\DAdude";
constexpr wchar_t kAcceptedUpdateValue[] = L"AcceptedRelease";
constexpr wchar_t kAcceptedCatalogueValue[] = L"AcceptedCatalogue";
uint64_t ReadAcceptedRelease(const wchar_t* subKey, const wchar_t* valueName);
bool RecordAcceptedRelease(const wchar_t* subKey, const wchar_t* valueName, uint64_t release);
