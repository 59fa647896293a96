#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 + libFuzzer + ASan/UBSan in build/fuzz
# and runs each for a while.
#
#   fuzz/run.sh                 every target, 60 s each
#   fuzz/run.sh 600 text_search_fuzz
#                               one target for 10 minutes
#
# Findings (crash-*, leak-*, timeout-*) are written to build/fuzz/findings/;
# the corpus grows in build/fuzz/corpus/<target>/, which starts from the seeds
# checked in under fuzz/corpus/<target>/ (copied; fuzz/ itself is never
# written), and a target's tokens in fuzz/dict/<target>.dict are passed with
# -dict. Needs Debian's clang-14 and libclang-rt-14-dev.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
shift || true
dir=build/fuzz
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$PWD/fuzz/clang-wrapper.sh" -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$dir" --target fuzzers -j2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$dir/findings"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  for seed in "fuzz/corpus/$t"/*; do
    if [ -f "$seed" ] && [ ! -e "$dir/corpus/$t/$(basename "$seed")" ]; then cp "$seed" "$dir/corpus/$t/"; fi
  done
  dict=()
  if [ -f "fuzz/dict/$t.dict" ]; then dict=(-dict="fuzz/dict/$t.dict"); fi
  echo "== $t for ${seconds}s"
  if "$dir/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" \
       "${dict[@]}" "$dir/corpus/$t" 2>"$dir/$t.log"; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$dir/$t.log" | awk '{print $2}') runs, nothing found"
  else
    echo "$t: FAILED, see $dir/$t.log"; tail -n 30 "$dir/$t.log"; status=1
  fi
done
exit $status
