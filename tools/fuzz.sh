#!/usr/bin/env bash
# Builds the libFuzzer targets (the wire's, the WGSL reader's) in their own folder (clang 14,
# ASan + UBSan, only the targets and the libraries they link) and fuzzes each for a while,
# printing executions per second and any findings. Run by ./zantrel bench; never by the tests.
# Usage: tools/fuzz.sh ROOT [seconds] [extra libFuzzer flags...]
set -uo pipefail
root="$(cd "$1" && pwd)"; seconds="${2:-60}"; shift 2 2>/dev/null || shift $#
fuzz="$root/build-fuzz"
if ! command -v clang++-14 >/dev/null; then
  echo "== fuzz targets skipped: clang++-14 is missing (./zantrel setup installs it)" >&2
  exit 0
fi
if [ ! -f "$fuzz/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZANTREL_FUZZ=ON >/dev/null || exit 1
fi
# run_fuzzer NAME BINARY SEEDS [LSAN_OPTIONS]: builds NAME_fuzz, then fuzzes it; a target that
# does not build fails alone.
run_fuzzer() {
  local name="$1" binary="$2" seeds="$3" lsan="${4:-}"
  if ! cmake --build "$fuzz" --target "${name}_fuzz" -- -j"${ZANTREL_JOBS:-$(nproc)}" \
      >"$fuzz/$name-build.log" 2>&1; then
    echo "== ${name}_fuzz does not build (see $fuzz/$name-build.log)"
    return 1
  fi
  local corpus="$fuzz/$name-corpus" found="$fuzz/$name-findings" log="$fuzz/$name.log"
  local run="$fuzz/$name-run"
  mkdir -p "$corpus" "$found" "$run"
  rm -f "$run"/fuzz-*.log
  echo "== $name (${seconds} s)"
  # From its own folder: a -jobs run writes one fuzz-N.log per job into the working folder.
  (cd "$run" && LSAN_OPTIONS="$lsan" exec "$binary" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$found/" "${extra[@]}" "$corpus" "$seeds") >"$log" 2>&1
  local status=$?
  # One process prints its statistics into the log; the jobs of a -jobs run each into their own
  # (which the log repeats as each job ends).
  local stats=("$log")
  compgen -G "$run/fuzz-*.log" >/dev/null && stats=("$run"/fuzz-*.log)
  cat "${stats[@]}" | awk '
    /^stat::number_of_executed_units:/ { units += $2; jobs += 1 }
    /^stat::average_exec_per_sec:/ { rate += $2 }
    /^stat::peak_rss_mb:/ { if ($2 > rss) rss = $2 }
    END {
      printf "stat::number_of_executed_units: %d\n", units
      printf "stat::average_exec_per_sec:     %d (%d process%s)\n", rate, jobs, jobs == 1 ? "" : "es"
      printf "stat::peak_rss_mb:              %d\n", rss
    }'
  # Crashes, leaks, timeouts and sanitizer reports; units that were only slow are listed apart.
  local findings slow
  findings=$(find "$found" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$found" -type f -name 'slow-unit-*' | wc -l)
  echo "$name findings: $findings, slow units: $slow (in $found)"
  [ "$status" -eq 0 ] || tail -40 "$log"
  return $status
}

extra=("$@")
status=0
# The wire's corpus and findings keep their historical folder names.
run_fuzzer wire "$fuzz/host/src/wire/wire_fuzz" "$root/host/src/wire/fuzz/seeds" \
  "suppressions=$root/host/src/wire/fuzz/lsan.supp" || status=1
run_fuzzer wgsl "$fuzz/platform/wgsl/wgsl_fuzz" "$root/platform/wgsl/fuzz_seeds" || status=1
exit $status
