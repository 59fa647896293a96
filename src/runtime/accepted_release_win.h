// The release numbers accepted on this machine, for a build made with a
// vendor key: of the update (update/signed_release.h says how the check uses
// them) and of the signed catalogue (catalogue/catalogue.h). Kept here, below
// both, since each keeps its own.
#pragma once

#include <cstdint>

// Each is kept twice under subKey as a REG_QWORD named valueName: under
// HKEY_LOCAL_MACHINE, which only administrators can write (the program asks
// for the highest rights it can get, so it is written whenever the user is
// one), and under HKEY_CURRENT_USER, written always. Any process of the user
// can delete or lower the second, and a new profile has none; the first
// outlives both, and the build's own number (build_release.h) sits beneath
// the two.
enum class RecordPlace { Machine, User };
constexpr wchar_t kAcceptedReleaseKey[] = L"Software\\DAdude";
constexpr wchar_t kAcceptedUpdateValue[] = L"AcceptedRelease";
constexpr wchar_t kAcceptedCatalogueValue[] = L"AcceptedCatalogue";

// Reading gives 0 when there is none or the value is not a REG_QWORD.
uint64_t ReadAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName);
// Never lowers it; false when it could not be written.
bool RecordAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, uint64_t release);

// Raises both (best effort: the machine's needs administrator rights).
void RecordAcceptedReleaseEverywhere(const wchar_t* subKey, const wchar_t* valueName, uint64_t release);

// The system clock as UTC seconds since 1970-01-01.
uint64_t UtcSecondsNow();
