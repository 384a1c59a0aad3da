#!/usr/bin/env bash
# Installs the Debian packages that building and testing gitcairn need, when
# any is missing. As root it runs apt-get; otherwise it prints the command.
# GITCAIRN_FUZZ_DEPS=1 adds clang 16 and its sanitizer runtimes for the fuzz
# targets (scripts/fuzz.sh).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl jq
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libmsgpack-cxx-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev
)
if [ "${GITCAIRN_FUZZ_DEPS:-0}" = 1 ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run as root:" >&2
  echo "  apt-get update && $cmd" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! $cmd; then
  apt-get update
  $cmd
fi
