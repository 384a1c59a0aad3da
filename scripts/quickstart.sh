#!/usr/bin/env bash
# Builds the provider and the Bitbucket stand-in server, starts the stand-in,
# runs `terraform apply` on examples/quickstart against it, shows the result
# and destroys it again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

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
cp examples/quickstart/main.tf "$work/"

export TF_CLI_CONFIG_FILE="$work/terraformrc" CHECKPOINT_DISABLE=1
export BITBUCKET_SERVER="$url" BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD="$password"
cd "$work"
terraform apply -auto-approve
terraform state list
terraform show
terraform destroy -auto-approve
