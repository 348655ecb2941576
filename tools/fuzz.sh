#!/usr/bin/env bash
# Builds the wire's libFuzzer target in its own folder (clang 14, ASan + UBSan, only the target
# and the libraries it links) and fuzzes for a while, printing executions per second and any
# findings. Run by ./zantrel bench; never by the tests.
# Usage: tools/fuzz.sh ROOT [seconds] [extra libFuzzer flags...]
set -uo pipefail
root="$1"; seconds="${2:-60}"; shift 2 2>/dev/null || shift $#
fuzz="$root/build-fuzz"
if ! command -v clang++-14 >/dev/null; then
  echo "== wire_fuzz skipped: clang++-14 is missing (./zantrel setup installs it)" >&2
  exit 0
fi
if [ ! -f "$fuzz/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZANTREL_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$fuzz" --target wire_fuzz -- -j"${ZANTREL_JOBS:-$(nproc)}" >/dev/null || exit 1

corpus="$fuzz/wire-corpus"; found="$fuzz/wire-findings"
mkdir -p "$corpus" "$found"
echo "== wire_fuzz (${seconds} s)"
log="$fuzz/wire-fuzz.log"
LSAN_OPTIONS="suppressions=$root/host/src/wire/fuzz/lsan.supp" \
  "$fuzz/host/src/wire/wire_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$found/" "$@" "$corpus" "$root/host/src/wire/fuzz/seeds" >"$log" 2>&1
status=$?
grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log"
# Crashes, leaks, timeouts and sanitizer reports; units that were only slow are listed apart.
findings=$(find "$found" -type f ! -name 'slow-unit-*' | wc -l)
slow=$(find "$found" -type f -name 'slow-unit-*' | wc -l)
echo "wire_fuzz findings: $findings, slow units: $slow (in $found)"
[ "$status" -eq 0 ] || tail -40 "$log"
exit $status
