#!/usr/bin/env bash
# Instructions the plugin executes per provider call, counted by valgrind's
# callgrind (repeatable for the same binary and inputs, whatever the load of
# the machine). Against the stand-in server, with N gitcairn_project
# resources:
#   1. `terraform apply` creating the N projects, the plugin under callgrind:
#      ApplyResourceChange and PlanResourceChange of new objects (apply walk);
#   2. a no-change `terraform plan`, the plugin under callgrind:
#      UpgradeResourceState, ReadResource, ValidateResourceConfig and
#      PlanResourceChange of an unchanged object (plan walk).
# Per call it prints the instructions of the whole handler (inclusive: the
# conversions of the gRPC edge, the combined server, the engine and the
# resource's callbacks) and, for the calls that send requests, the part spent
# in the REST client (BitbucketClient::Do: libcurl, the fresh connection,
# masking, logging), so the engine's own share is visible apart from it.
#
#   bench/callgrind.sh [build-dir] [N]     default: build-release 100
#
# Needs valgrind (callgrind_annotate), terraform and the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-release}
n=${2:-100}
case $build in
  /*) bin="$build/bin" ;;
  *) bin="$root/$build/bin" ;;
esac
[ -x "$bin/terraform-provider-gitcairn" ] || { echo "build $build first" >&2; exit 1; }
command -v callgrind_annotate >/dev/null || { echo "valgrind must be installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/vg" "$work/ws" "$work/out"
cat >"$work/vg/terraform-provider-gitcairn" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind -q --callgrind-out-file="\$GITCAIRN_CALLGRIND_OUT/out.%p" "$bin/terraform-provider-gitcairn" "\$@"
EOF
chmod +x "$work/vg/terraform-provider-gitcairn"
printf 'provider_installation {\n  dev_overrides {\n    "gitcairn/gitcairn" = "%s"\n  }\n  direct {}\n}\n' "$work/vg" >"$work/rc"
printf 'terraform {\n  required_providers {\n    gitcairn = { source = "gitcairn/gitcairn" }\n  }\n}\nprovider "gitcairn" {}\n' >"$work/ws/main.tf"
printf 'resource "gitcairn_project" "p" {\n  count = %d\n  key   = "P${count.index}"\n  name  = "Project ${count.index}"\n}\n' "$n" >>"$work/ws/main.tf"

password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
"$bin/gitcairn-devserver" --port 0 --admin-password "$password" >"$work/server.out" 2>/dev/null &
for _ in $(seq 1 200); do [ -s "$work/server.out" ] && break; sleep 0.02; done
export BITBUCKET_SERVER=$(head -n1 "$work/server.out") BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD=$password
export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_CLI_CONFIG_FILE=$work/rc

# The callgrind file of the launch that made the most calls of `fn`, and
# the inclusive instructions of `fn` in it.
inclusive() {  # inclusive DIR FUNCTION-PATTERN
  local best=0
  for f in "$1"/out.*; do
    local v
    v=$(callgrind_annotate --inclusive=yes --threshold=100 "$f" 2>/dev/null |
      awk -v pat="$2" 'index($0, pat) { gsub(",", "", $1); print $1; exit }')
    [ -n "$v" ] && [ "$v" -gt "$best" ] && best=$v
  done
  echo "$best"
}
per_call() { echo $(( $1 / n )); }

row() {  # row DIR RPC LABEL [with REST client]
  local total client
  total=$(inclusive "$1" "terraform::serve::ProviderService::$2(")
  if [ "${4:-}" = client ]; then
    # The REST client within the launch's provider calls.
    client=$(inclusive "$1" "bitbucket::client::BitbucketClient::Do(")
    printf '%-32s %12d %12d %12d\n' "$3" "$(per_call "$total")" "$(per_call "$client")" \
      "$(per_call $((total - client)))"
  else
    printf '%-32s %12d %12s %12d\n' "$3" "$(per_call "$total")" - "$(per_call "$total")"
  fi
}

mkdir -p "$work/out/apply" "$work/out/plan"
(cd "$work/ws" && GITCAIRN_CALLGRIND_OUT=$work/out/apply terraform apply -auto-approve -no-color -input=false >/dev/null)
(cd "$work/ws" && GITCAIRN_CALLGRIND_OUT=$work/out/plan terraform plan -detailed-exitcode -no-color -input=false >/dev/null)

echo "instructions per call, N = $n gitcairn_project (callgrind, release build $build)"
printf '%-32s %12s %12s %12s\n' call whole rest_client rest
row "$work/out/apply" ApplyResourceChange "ApplyResourceChange (create)" client
row "$work/out/apply" PlanResourceChange "PlanResourceChange (create)"
row "$work/out/plan" UpgradeResourceState "UpgradeResourceState"
row "$work/out/plan" ReadResource "ReadResource" client
row "$work/out/plan" ValidateResourceConfig "ValidateResourceConfig"
row "$work/out/plan" PlanResourceChange "PlanResourceChange (no change)"
