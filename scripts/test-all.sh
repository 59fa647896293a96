#!/usr/bin/env bash
# Every test tier: native, native with ASan/UBSan, win64 under Wine (with a
# virtual X display for the window and end-to-end tests), the win32 build's
# smoke test under 32-bit Wine, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh
jobs=$(nproc)
started=$(date +%s)
for preset in native native-asan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# A win64 build made with the scenarios' vendor key (e2e/test-vendor-key,
# which CMake takes only with DADUDE_TEST_KEY_OK: its private half is public) and
# release number 5 (the scenarios patch newer and older numbers into copies):
# only the program and the driver, for the signed-release scenarios.
echo "== build win64 with a vendor key"
cmake --preset win64 -B build/win64-keyed -DDADUDE_VENDOR_KEY="$PWD/e2e/test-vendor-key/vendor.pub" \
  -DDADUDE_TEST_KEY_OK=ON -DDADUDE_RELEASE=5 >/dev/null
cmake --build build/win64-keyed -j "$jobs" --target DAdude dadude_driver

source scripts/xvfb.sh
start_xvfb

status=0
summary=()
passed=0
failed=0
for preset in native native-asan win64 win64-keyed win32; do
  echo "== test $preset"
  log=build/$preset/ctest.log
  extra=()
  # Programs under Wine on a shared virtual display: a test that fails once
  # is run a second time, and only a second failure counts.
  [ "$preset" != native ] && [ "$preset" != native-asan ] && extra=(--repeat until-pass:2)
  if [ "$preset" = win64-keyed ]; then
    run=(ctest --test-dir build/win64-keyed -R '^(e2e_test_signed_update|dll_imports)$' --output-on-failure --timeout 1200)
  elif [ "$preset" = win32 ]; then
    # The shipped exe's import table (its scenarios are the smoke tier below).
    run=(ctest --test-dir build/win32 -R '^dll_imports' --output-on-failure)
  else
    run=(ctest --preset "$preset")
  fi
  if "${run[@]}" "${extra[@]}" 2>&1 | tee "$log"; then r=ok; else r=FAILED; status=1; fi
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1 || true)
  if [ -z "$line" ]; then
    r=FAILED; status=1; line="no test summary"
  else
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  summary+=("$preset: $line [$r]")
done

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

echo "== fuzz (15 s per target)"
if fuzz/run.sh 15 2>&1 | tee build/fuzz-run.log; then
  n=$(grep -c 'nothing found' build/fuzz-run.log || true)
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
echo "tests: $passed passed, $failed failed"
exit $status
