#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang 16's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, from our own sources and
# the header-only libraries (no gRPC: nothing needs rebuilding), and runs each
# target for a bounded time, starting from its seed corpus in
# tests/fuzz/corpus/<target>.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]    SECONDS per target, default 60
#
# GITCAIRN_FUZZ_DIR    build and work directory (default build-fuzz); the
#                      corpus grown by earlier runs is kept there and reused
# GITCAIRN_FUZZ_JOBS   targets fuzzed at once (default: the number of cores)
# GITCAIRN_FUZZ_BUILD_JOBS  compile jobs (default: the number of cores)
# GITCAIRN_FUZZ_OPT    optimisation of the targets (default -O1; CI's short runs
#                      take -O0, which builds in a third of the time)
# GITCAIRN_FUZZ_MERGE  1: afterwards, add the inputs that reach new code to
#                      the seed corpus in the repository (minimised)
#
# Prints one line per target: executions, inputs per second, corpus size and
# findings. A crash, a hang (an input running over 10 s), a leak, running out
# of memory or any sanitizer report is a finding: the input is kept under
# <dir>/findings/<target>/ and the script exits with status 1. Every finding
# becomes a regression case in the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
dir=${GITCAIRN_FUZZ_DIR:-build-fuzz}
case $dir in /*) ;; *) dir="$root/$dir" ;; esac
jobs=${GITCAIRN_FUZZ_JOBS:-$(nproc)}

cxx=clang++-16
if ! command -v "$cxx" >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  if [ "$(id -u)" -eq 0 ]; then
    GITCAIRN_FUZZ_DEPS=1 scripts/install-deps.sh
  else
    echo "clang-16 and libclang-rt-16-dev are needed: GITCAIRN_FUZZ_DEPS=1 scripts/install-deps.sh as root" >&2
    exit 1
  fi
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

mkdir -p "$dir/unity" "$dir/obj"
version=$(sed -n 's/^project(gitcairn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# One translation unit per group of sources, as in the CMake build (names in
# anonymous namespaces are unique per library there, see gitcairn_batches).
# A file is only rewritten when its list changes, so ninja rebuilds what changed.
unity() {  # unity NAME FILE...
  local name=$1 tmp
  shift
  tmp=$(mktemp)
  for f in "$@"; do echo "#include \"$root/$f\""; done >"$tmp"
  if ! cmp -s "$tmp" "$dir/unity/$name.cpp"; then mv "$tmp" "$dir/unity/$name.cpp"; else rm -f "$tmp"; fi
}
mapfile -t platform < <(ls src/terraform/*.cpp src/terraform/{values,protocol,sdk,framework,mux}/*.cpp | sort)
mapfile -t bitbucket < <(find src/bitbucket -name '*.cpp' | sort)
half=$(( (${#bitbucket[@]} + 1) / 2 ))
unity platform "${platform[@]}"
unity bitbucket_a "${bitbucket[@]:0:$half}"
unity bitbucket_b "${bitbucket[@]:$half}"
unity serve_start src/terraform/serve/handshake.cpp src/terraform/serve/flags.cpp src/terraform/serve/go_quote.cpp \
  src/terraform/serve/certificate.cpp

flags="-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -DMSGPACK_NO_BOOST -DGITCAIRN_VERSION=\\\"$version\\\""
flags+=" -I$root/src -I$root/tests/fuzz -g1 ${GITCAIRN_FUZZ_OPT:--O1} -fno-omit-frame-pointer -Wall -Wextra"
flags+=" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
{
  echo "cxxflags = $flags"
  echo "rule cxx"
  echo "  command = $cxx \$cxxflags -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$out"
  echo "rule link"
  echo "  command = $cxx -fsanitize=fuzzer,address,undefined \$in -o \$out -lcrypto -ldl -lpthread"
  echo "  description = LINK \$out"
  libs=""
  for u in platform bitbucket_a bitbucket_b serve_start; do
    echo "build obj/$u.o: cxx unity/$u.cpp"
    libs+=" obj/$u.o"
  done
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    echo "build obj/$n.o: cxx $root/$f"
    echo "build ${n%_fuzz}: link obj/$n.o$libs"
  done
} >"$dir/build.ninja"
ninja -C "$dir" -j "${GITCAIRN_FUZZ_BUILD_JOBS:-$(nproc)}" "${targets[@]}"

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

run_target() {  # run_target NAME
  local t=$1 seeds="$root/tests/fuzz/corpus/$1" work="$dir/corpus/$1" found="$dir/findings/$1"
  mkdir -p "$work" "$found" "$seeds"
  local status=0
  "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$found/" "$work" "$seeds" >"$dir/$t.log" 2>&1 || status=$?
  if [ "${GITCAIRN_FUZZ_MERGE:-0}" = 1 ] && [ "$status" -eq 0 ]; then
    "$dir/$t" -merge=1 -max_len=16384 "$seeds" "$work" >>"$dir/$t.log" 2>&1 || true
  fi
  echo "$status" >"$dir/$t.status"
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-20s %12s %10s %8s %s\n' target executions per_second corpus findings
for t in "${targets[@]}"; do
  log="$dir/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  corpus=$(find "$dir/corpus/$t" -type f | wc -l)
  mapfile -t finds < <(find "$dir/findings/$t" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' \
    -o -name 'oom-*' \) -newer "$dir/build.ninja")
  status=$(cat "$dir/$t.status")
  note="none"
  if [ "$status" -ne 0 ] || [ ${#finds[@]} -gt 0 ]; then
    failed=1
    note="${#finds[@]} (exit $status): ${finds[*]:-see $log}"
  fi
  printf '%-20s %12s %10s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$note"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; the logs are in $dir/<target>.log" >&2
  for t in "${targets[@]}"; do
    if [ "$(cat "$dir/$t.status")" -ne 0 ]; then
      echo "--- $t" >&2
      grep -m1 -A30 -E '^==[0-9]+==|runtime error|FINDING|ERROR: libFuzzer' "$dir/$t.log" >&2 || tail -n 30 "$dir/$t.log" >&2
    fi
  done
  exit 1
fi
