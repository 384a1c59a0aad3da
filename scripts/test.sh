#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, and the end-to-end tests
# that drive the real Terraform CLI against the built provider and the
# Bitbucket stand-in server (which the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if ! command -v terraform >/dev/null; then
  echo "terraform (1.11.x) must be on PATH for the end-to-end tests" >&2
  exit 1
fi

build=${GITCAIRN_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGITCAIRN_TESTS=ON -DGITCAIRN_STATIC_DEPS=OFF
ninja -C "$build"
jobs=$(( $(nproc) + 2 ))
cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs"
