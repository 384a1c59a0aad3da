#!/usr/bin/env bash
# Builds the provider and the Bitbucket stand-in server, starts the stand-in,
# runs `terraform apply` on examples/quickstart against it, shows the result
# and destroys it again.
#
#   scripts/quickstart.sh [EXAMPLE_DIR]
#
# With an example directory (such as examples/resources/gitcairn_plugin) it
# applies that example instead, with what the example needs of the stand-in:
# the stand-in serves as the plugin marketplace (GITCAIRN_MARKETPLACE_URL),
# the calls listed in the example's test.devserver.json are made first (for
# instance to set up a plugin's configuration endpoint), and the example's
# test.tfvars gives its variables their sample values.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

example=${1:-}
if [ -n "$example" ]; then
  example=${example%/}
  if [ -f "$example/resource.tf" ]; then
    example_tf=$example/resource.tf
  elif [ -f "$example/data-source.tf" ]; then
    example_tf=$example/data-source.tf
  else
    echo "usage: scripts/quickstart.sh [EXAMPLE_DIR]   (a directory under examples/ with resource.tf or data-source.tf)" >&2
    exit 2
  fi
fi

scripts/install-deps.sh
command -v terraform >/dev/null || { echo "terraform must be on PATH" >&2; exit 1; }

build=${GITCAIRN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" terraform-provider-gitcairn gitcairn-devserver
bin="$root/$build/bin"

work=$(mktemp -d)
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in prints its base URL as its first line.
# The password goes through the environment: a command line is readable by every local user.
GITCAIRN_DEVSERVER_PASSWORD="$password" "$bin/gitcairn-devserver" --port 0 --admin-user admin >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/server.out" ] && break
  sleep 0.05
done
url=$(head -n1 "$work/server.out")
echo "Bitbucket stand-in running at $url"

cat >"$work/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "gitcairn/gitcairn" = "$bin"
  }
  direct {}
}
RC
if [ -z "$example" ]; then
  cp examples/quickstart/main.tf "$work/"
else
  cat >"$work/main.tf" <<'TF'
terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

provider "gitcairn" {}

TF
  cat "$example_tf" >>"$work/main.tf"
  [ -f "$example/test.tfvars" ] && cp "$example/test.tfvars" "$work/example.auto.tfvars"
  if [ -f "$example/test.devserver.json" ]; then
    command -v jq >/dev/null || { echo "jq is needed to read $example/test.devserver.json" >&2; exit 1; }
    # Each entry: {"method", "path", "body"}; the stand-in's own paths need
    # no credentials, the REST paths are called as the admin.
    jq -c '.[]' "$example/test.devserver.json" | while read -r call; do
      method=$(jq -r '.method' <<<"$call")
      path=$(jq -r '.path' <<<"$call")
      body=$(jq -c '.body // empty' <<<"$call")
      # The credentials go through standard input, not the command line.
      curl -fsS -o /dev/null -X "$method" -H 'Content-Type: application/json' --config - \
        ${body:+--data-binary "$body"} "$url$path" <<<"user = \"admin:$password\""
    done
  fi
  export GITCAIRN_MARKETPLACE_URL="$url"
fi

export TF_CLI_CONFIG_FILE="$work/terraformrc" CHECKPOINT_DISABLE=1
export BITBUCKET_SERVER="$url" BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD="$password"
cd "$work"
terraform apply -auto-approve
terraform state list
terraform show
terraform destroy -auto-approve
