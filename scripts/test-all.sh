#!/usr/bin/env bash
# Every test tier: native, native with ASan/UBSan, win64 under Wine (with a
# virtual X display for the window tests). The win32 build is built too.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in native native-asan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

source scripts/xvfb.sh
start_xvfb

status=0
summary=()
for preset in native native-asan win64; do
  echo "== test $preset"
  log=build/$preset/ctest.log
  if ctest --preset "$preset" 2>&1 | tee "$log"; then r=ok; else r=FAILED; status=1; fi
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -n1) [$r]")
done
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
