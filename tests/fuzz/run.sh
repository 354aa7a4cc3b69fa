#!/usr/bin/env bash
# Runs every fuzz target of a PAGEWREN_FUZZ build for a bounded time.
# usage: tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
# Seeds are regenerated into BUILD_DIR/fuzz-seeds; what the fuzzer finds
# accumulates in BUILD_DIR/fuzz-corpus/<target>; crash reproducers land in
# BUILD_DIR/fuzz-artifacts. Exits non-zero when any target reports a crash,
# a sanitizer error, a leak, a timeout or running out of memory.
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:?build directory}"
seconds="${2:-60}"
here=tests/fuzz

"${PYTHON:-/usr/bin/python3}" "$here/make_seeds.py" "$build/fuzz-seeds" >/dev/null || exit 1
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for s in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/bin/llvm-symbolizer; do
  if [ -x "$s" ]; then export ASAN_SYMBOLIZER_PATH="$s"; break; fi
done

run_target() {
  local bin="$1" name corpus log rc runs
  name="$(basename "$bin")"
  corpus="$build/fuzz-corpus/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=1024 -print_final_stats=1
              -artifact_prefix="$build/fuzz-artifacts/$name-" -dict="$here/pdf.dict")
  case "$name" in
    fuzz_document) args+=(-max_len=16384) ;;
    *) args+=(-max_len=8192) ;;
  esac
  local seeds=()
  [ -d "$build/fuzz-seeds/$name" ] && seeds=("$build/fuzz-seeds/$name")
  echo "fuzz: $name for ${seconds}s"
  "$bin" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  printf '%-22s %10s executions  exit %d\n' "$name" "${runs:-?}" "$rc" >"$build/fuzz-logs/$name.result"
  return "$rc"
}

# Targets run side by side, one per core (FUZZ_JOBS overrides): each is
# single-threaded, so this buys coverage per wall-clock second.
jobs="${FUZZ_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
rm -f "$build"/fuzz-logs/*.result
running=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$bin" &
  running=$((running + 1))
done
wait

status=0
for result in "$build"/fuzz-logs/*.result; do
  [ -e "$result" ] || continue
  cat "$result"
  rc="$(awk '{print $NF}' "$result")"
  if [ "$rc" -ne 0 ]; then
    status=1
    name="$(basename "$result" .result)"
    log="$build/fuzz-logs/$name.log"
    echo "fuzz: $name FAILED (exit $rc); log $log"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
  fi
done
exit "$status"
