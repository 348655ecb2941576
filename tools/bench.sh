#!/usr/bin/env bash
# Runs every benchmark executable the build produced (targets named *_bench), one after another.
# Benchmarks report numbers and assert nothing; the tests never run them.
# Usage: tools/bench.sh BUILD_DIR [name-filter]
set -uo pipefail
build="$1"; filter="${2:-}"
status=0
while IFS= read -r bench; do
  name=$(basename "$bench")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  echo "== $name"
  "$bench" || { echo "== $name failed" >&2; status=1; }
done < <(find "$build" -type f -perm -u+x -name '*_bench' | sort)
exit $status
