#!/usr/bin/env bash
# Regenerates the pages under docs/ from templates/, examples/ and the schema
# that Terraform reports for the provider built in this tree. With --check it
# only lists the pages that differ and fails when any does.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${GITCAIRN_BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
ninja -C "$build" terraform-provider-gitcairn gitcairn-docgen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$(cd "$build/bin" && pwd)
cat >"$work/cli.tfrc" <<CFG
provider_installation {
  dev_overrides {
    "gitcairn/gitcairn" = "$bin"
  }
  direct {}
}
CFG
cat >"$work/main.tf" <<'TF'
terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}
TF
(cd "$work" && TF_CLI_CONFIG_FILE="$work/cli.tfrc" CHECKPOINT_DISABLE=1 terraform providers schema -json >schema.json 2>/dev/null)
"$bin/gitcairn-docgen" --schema "$work/schema.json" --root . "$@"
