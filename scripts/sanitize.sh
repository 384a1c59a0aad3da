#!/usr/bin/env bash
# The tests a second time, on sanitizer builds of our own code:
#
#   address  AddressSanitizer + UndefinedBehaviorSanitizer: every unit test,
#            and every end-to-end test with the sanitized plugin and stand-in
#   thread   ThreadSanitizer: every unit test, and the end-to-end tests that
#            run calls at once (300 resources applied and destroyed at
#            -parallelism=32) or start and stop the plugin
#
#   scripts/sanitize.sh [address|thread|all]     default: all
#
# A sanitizer build holds the plugin, the stand-in and the unit tests only:
# the end-to-end test program of the plain build (scripts/test.sh builds it;
# this script does when it is missing) drives the sanitized binaries through
# GITCAIRN_BIN_DIR. Every report halts the program it is in; reports are also
# written to <build>/sanitizer-reports, and any report there fails the run,
# including one from a plugin that Terraform had already stopped waiting for.
# ThreadSanitizer reports whose every frame lies in Debian's uninstrumented
# libraries (gRPC, abseil, protobuf, OpenSSL, libcurl, cpp-httplib) are
# suppressed by tests/sanitizers/tsan.supp; a report with a frame of our code
# fails.
#
# GITCAIRN_BUILD_DIR   the plain build (default build-test, as scripts/test.sh)
# GITCAIRN_JOBS        ninja jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

which=${1:-all}
plain=${GITCAIRN_BUILD_DIR:-build-test}
case $plain in /*) ;; *) plain="$root/$plain" ;; esac
jobs=${GITCAIRN_JOBS:-$(nproc)}
tests=$(( $(nproc) + 2 ))

scripts/install-deps.sh

if [ ! -x "$plain/tests/e2e_tests" ]; then
  cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGITCAIRN_TESTS=ON -DGITCAIRN_STATIC_DEPS=OFF >/dev/null
  ninja -C "$plain" -j "$jobs" e2e_tests
fi

build() {  # build DIR SANITIZERS STATIC_DEPS
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGITCAIRN_TESTS=ON -DGITCAIRN_STATIC_DEPS="$3" \
    -DGITCAIRN_SANITIZE="$2" >/dev/null
  ninja -C "$1" -j "$jobs" terraform-provider-gitcairn gitcairn-devserver unit_tests
}

# Fails when the sanitizers wrote any report.
check_reports() {  # check_reports DIR NAME
  if compgen -G "$1/*" >/dev/null; then
    echo "$2 reported faults:" >&2
    for f in "$1"/*; do
      echo "--- $f" >&2
      head -n 80 "$f" >&2
    done
    return 1
  fi
}

run_suites() {  # run_suites BUILD REPORTS E2E_REGEX
  local status=0
  (cd "$1" && ctest --output-on-failure --no-tests=error -j "$tests" -L unit) || status=1
  (cd "$plain" && GITCAIRN_BIN_DIR="$1/bin" ctest --output-on-failure --no-tests=error -j "$tests" -L e2e \
    ${3:+-R "$3"}) || status=1
  check_reports "$2" "$(basename "$1")" || status=1
  return "$status"
}

status=0

if [ "$which" = address ] || [ "$which" = all ]; then
  dir="$root/build-asan"
  # gRPC and OpenSSL linked in, and a position-dependent executable (see
  # CMakeLists.txt): an instrumented plugin then starts in half the time, and
  # the end-to-end tests start it a few thousand times.
  build "$dir" address,undefined ON
  reports="$dir/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:log_path=$reports/asan:log_exe_name=1"
  export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan:log_exe_name=1"
  run_suites "$dir" "$reports" "" || status=1
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

if [ "$which" = thread ] || [ "$which" = all ]; then
  dir="$root/build-tsan"
  # Debian's libraries stay shared: the suppressions name them.
  build "$dir" thread OFF
  reports="$dir/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:history_size=4:log_path=$reports/tsan:log_exe_name=1:suppressions=$root/tests/sanitizers/tsan.supp"
  run_suites "$dir" "$reports" '^(ScaleTest|Plugin|PluginSocket)\.' || status=1
  unset TSAN_OPTIONS
fi

exit "$status"
