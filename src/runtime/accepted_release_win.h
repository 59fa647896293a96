// The release numbers accepted on this machine, for a build made with a
// vendor key: of the update (update/signed_release.h says how the check uses
// them) and of the signed catalogue (catalogue/catalogue.h). Kept here, below
// both, since each keeps its own.
//
// Beside the update's records: where each record's release was taken, and
// the PC's machine number for staged rollouts (update/rollout_statement.h).
#pragma once

#include <cstdint>

#include "util/text.h"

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
// A REG_SZ beside the update's record: the update server's base the
// recorded release was taken from ("" for the default channel, "/beta",
// "/staged", ...).
constexpr wchar_t kAcceptedFromValue[] = L"AcceptedFrom";
constexpr wchar_t kMachineNumberValue[] = L"MachineNumber";

// Reading gives 0 when there is none or the value is not a REG_QWORD.
uint64_t ReadAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName);
// Never lowers it; false when it could not be written.
bool RecordAcceptedRelease(RecordPlace place, const wchar_t* subKey, const wchar_t* valueName, uint64_t release);

// Raises both (best effort: the machine's needs administrator rights).
void RecordAcceptedReleaseEverywhere(const wchar_t* subKey, const wchar_t* valueName, uint64_t release);

// The base noted beside a record: false when there is none, or it is not a
// REG_SZ of printable ASCII (at most 64 characters).
bool ReadAcceptedFrom(RecordPlace place, const wchar_t* subKey, Text& base);
// Records release as RecordAcceptedRelease does and, when release is at
// least the record, notes base beside it (written first: a record never
// rises without its place). Both places, best effort.
void RecordAcceptedReleaseFromEverywhere(const wchar_t* subKey, uint64_t release, const Text& base);

// The PC's machine number, a REG_QWORD kMachineNumberValue under subKey:
// the machine's (HKLM) when there is one, else the user's. Without either (a
// value of another type or size counts as none) a new one is drawn from the
// system's cryptographic random source and kept under HKLM, or under HKCU
// when HKLM cannot be written. False only when none could be kept.
bool MachineNumber(const wchar_t* subKey, uint64_t& number);

// The system clock as UTC seconds since 1970-01-01.
uint64_t UtcSecondsNow();
