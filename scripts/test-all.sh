#!/usr/bin/env bash
# Every test tier: native, native with ASan/UBSan, win64 under Wine (with a
# virtual X display for the window and end-to-end tests), the win32 build's
# smoke test under 32-bit Wine, a short run of every fuzz target, and a
# second build of the win32 exe from a fresh clone, compared byte for byte
# with the first. The builds only later tiers need, the fuzzing and the
# second build run in the background.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh
jobs=$(nproc)
started=$(date +%s)
for preset in native win64; do
  echo "== build $preset"
  build_started=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== built $preset in $(( $(date +%s) - build_started )) s"
done

# The builds that only later tiers need, and the fuzz targets, are made in
# the background at the lowest priority, one after another, while the
# native tiers and the tiers under Wine run: those mostly wait on Wine and
# leave about two thirds of the processors idle, which the background work
# takes without slowing a scenario. Each step leaves its log and its exit
# code in build/background/; a tier waits for the step it needs.
#  - win64-keyed: a win64 build made with the scenarios' vendor key
#    (e2e/test-vendor-key, which CMake takes only with DADUDE_TEST_KEY_OK:
#    its private half is public) and release number 5 (the scenarios patch
#    newer and older numbers into copies): only the program and the
#    driver, for the signed-release scenarios.
#  - native-asan: the portable code and its tests with ASan and UBSan.
#  - win32: the shipped exe (its imports and its smoke test) and the smoke
#    test's probe, nothing else: its test programs are never run, so they
#    are not built.
#  - repro: the win32 exe built again from a fresh clone of this commit in
#    another folder (scripts/repro-check), compared with build/win32's.
#  - fuzz: each target for 15 s (a fixed wall time: at a low priority it
#    only makes fewer runs).
background=build/background
rm -rf "$background"
mkdir -p "$background"
background_step() {
  local name=$1 step_started rc=0
  shift
  step_started=$(date +%s)
  "$@" >"$background/$name.log" 2>&1 || rc=$?
  echo "== $name in the background: $(( $(date +%s) - step_started )) s, exit code $rc" >>"$background/$name.log"
  echo "$rc" >"$background/$name.rc"
}
build_keyed() {
  cmake --preset win64 -B build/win64-keyed -DDADUDE_VENDOR_KEY="$PWD/e2e/test-vendor-key/vendor.pub" \
    -DDADUDE_TEST_KEY_OK=ON -DDADUDE_RELEASE=5 >/dev/null &&
    cmake --build build/win64-keyed -j "$jobs" --target DAdude dadude_driver
}
build_asan() {
  cmake --preset native-asan >/dev/null && cmake --build --preset native-asan -j "$jobs"
}
build_win32() {
  cmake --preset win32 >/dev/null && cmake --build --preset win32 -j "$jobs" --target DAdude dadude_probe
}
(
  renice -n 19 -p "$BASHPID" >/dev/null
  background_step win64-keyed build_keyed
  background_step win32 build_win32
  background_step native-asan build_asan
  background_step repro scripts/repro-check build/win32/DAdude.exe build/repro
  background_step fuzz fuzz/run.sh 15
) &
background_pid=$!
# Should this script stop early, the background work stops with it.
trap 'kill "$background_pid" 2>/dev/null || true' EXIT
echo "== in the background: the keyed win64 build, the win32 build, the ASan build, the win32 build again, fuzzing ($background/)"

# Waits for a background step and shows its log; its exit code is the
# step's (1 when the background work ended without finishing it).
await_background() {
  local name=$1
  while [ ! -f "$background/$name.rc" ] && kill -0 "$background_pid" 2>/dev/null; do sleep 2; done
  echo "== $name (from the background)"
  cat "$background/$name.log" 2>/dev/null || true
  [ -f "$background/$name.rc" ] && return "$(cat "$background/$name.rc")"
  return 1
}

source scripts/xvfb.sh
start_xvfb

status=0
summary=()
retries=()
passed=0
failed=0

# The tests of one ctest log that ran more than once, each as "name (N
# attempts, passed|failed)" on a line of its own: ctest prints a result line
# "Test #N: name ... Passed|***Failed|***Timeout" for every attempt.
retried_tests() {
  awk '/Test +#[0-9]+: / {
         for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) { name = $(i + 1); break }
         n[name]++; last[name] = ($0 ~ / Passed /) ? "passed" : "failed"
         if (n[name] == 1) order[++count] = name
       }
       END { for (i = 1; i <= count; i++) if (n[order[i]] > 1) printf "%s (%d attempts, %s)\n", order[i], n[order[i]], last[order[i]] }' "$1"
}

# One ctest call: run_ctest LABEL LOG once|retry COMMAND...; adds its counts
# and a line to the summary. "retry" runs a failed test a second time and
# only a second failure counts (for the scenarios that drive a window under
# Wine on a shared virtual display); every retry is named in the summary.
# A call that finds no tests fails.
run_ctest() {
  local label=$1 log=$2 mode=$3 r=ok line total bad retried
  shift 3
  local extra=(--no-tests=error)
  [ "$mode" = retry ] && extra+=(--repeat until-pass:2)
  if "$@" "${extra[@]}" 2>&1 | tee "$log"; then r=ok; else r=FAILED; status=1; fi
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1 || true)
  if grep -q 'No tests were found' "$log"; then
    r=FAILED; status=1; failed=$((failed + 1)); line="no tests were found"
  elif [ -z "$line" ]; then
    r=FAILED; status=1; failed=$((failed + 1)); line="no test summary"
  else
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  retried=$(retried_tests "$log" | paste -sd'|' - | sed 's/|/, /g')
  [ -n "$retried" ] && retries+=("$label: $retried")
  summary+=("$label: $line [$r]${retried:+ (retried: $retried)}")
}

# Whether the background step NAME (a build) ended well; a failed one
# counts as a failed tier.
built_in_background() {
  local name=$1 rc=0
  await_background "$name" || rc=$?
  [ "$rc" -eq 0 ] && return 0
  status=1; failed=$((failed + 1))
  summary+=("$name: the build failed (exit code $rc), see $background/$name.log [FAILED]")
  return 1
}

echo "== test native"
run_ctest native build/native/ctest.log once ctest --preset native

echo "== test win64"
# The unit programs and checks under Wine run once, one at a time (two at
# a time gained 10 s and met a deadline test's bounds under load); the
# scenarios that drive a window run one at a time and may take a second
# attempt.
run_ctest "win64 units" build/win64/ctest-units.log once ctest --preset win64 -E '^e2e_test_'
run_ctest "win64 scenarios" build/win64/ctest.log retry ctest --preset win64 -R '^e2e_test_'

echo "== test win64-keyed"
if built_in_background win64-keyed; then
  if [ ! -f build/win64-keyed/DAdude.exe ]; then
    status=1; failed=$((failed + 1))
    summary+=("win64-keyed: the keyed build's DAdude.exe is missing [FAILED]")
  else
    run_ctest "win64-keyed units" build/win64-keyed/ctest-units.log once \
      ctest --test-dir build/win64-keyed -R '^dll_imports$' --output-on-failure --timeout 1200
    run_ctest "win64-keyed scenarios" build/win64-keyed/ctest.log retry \
      ctest --test-dir build/win64-keyed -R '^e2e_test_(signed_update|rollout)$' --output-on-failure --timeout 1200
  fi
fi

echo "== test native-asan"
if built_in_background native-asan; then
  run_ctest native-asan build/native-asan/ctest.log once ctest --preset native-asan
fi

echo "== test win32"
# The shipped exe's import table, size, header and commit marker (its
# scenarios are the smoke tier below).
if built_in_background win32; then
  run_ctest win32 build/win32/ctest.log once ctest --test-dir build/win32 -R '^(dll_imports|exe_)' --output-on-failure
fi

# The shipped win32 build under emulated 32-bit Wine: the probe and each
# scenario count once, a scenario by the verdict of its last attempt.
echo "== win32 smoke"
log=build/win32/smoke.log
if scripts/win32-smoke 2>&1 | tee "$log"; then
  n=$(awk '/^(PASS|FAIL) / {k=$2; sub(/:$/, "", k); r[k]=$1} END {for (k in r) if (r[k]=="PASS") c++; print c+0}' "$log")
  passed=$((passed + n))
  summary+=("win32 smoke: $n passed, the probe and the scenarios [ok]")
else
  status=1
  n=$(awk '/^(PASS|FAIL) / {k=$2; sub(/:$/, "", k); r[k]=$1} END {for (k in r) if (r[k]!="PASS") c++; print c+0}' "$log")
  [ "$n" -gt 0 ] || n=1
  failed=$((failed + n))
  summary+=("win32 smoke: $n failed, see $log [FAILED]")
fi

repro_status=0
await_background repro || repro_status=$?
if [ "$repro_status" -eq 0 ]; then
  passed=$((passed + 1))
  summary+=("reproducible: the win32 exe built twice is identical [ok]")
else
  status=1
  failed=$((failed + 1))
  summary+=("reproducible: the second win32 build differs or did not build, see $background/repro.log [FAILED]")
fi

fuzz_status=0
await_background fuzz || fuzz_status=$?
if [ "$fuzz_status" -eq 0 ]; then
  n=$(grep -c 'nothing found' "$background/fuzz.log" || true)
  passed=$((passed + n))
  summary+=("fuzz: $n targets, nothing found [ok]")
else
  status=1
  failed=$((failed + 1))
  summary+=("fuzz: a target found a fault or did not build, see build/fuzz/findings [FAILED]")
fi

echo
echo "== summary ($(( ($(date +%s) - started) / 60 )) min)"
printf '%s\n' "${summary[@]}"
if [ ${#retries[@]} -gt 0 ]; then echo "retried: $(printf '%s; ' "${retries[@]}" | sed 's/; $//')"; else echo "retried: none"; fi
echo "tests: $passed passed, $failed failed"
exit $status
