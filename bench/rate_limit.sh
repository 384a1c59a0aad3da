#!/usr/bin/env bash
# An apply of N projects at -parallelism=10 against the stand-in, side by side:
# without a rate limit, and with the stand-in's rate limiter allowing far
# fewer requests than the apply sends (RATE per second, burst BURST). Each
# round runs both in fresh directories with fresh stand-ins, alternating.
# Prints the wall-time medians, their ratio and difference, the 429 answers
# the limiter gave, and checks that every apply ended without a failure and
# with all N projects in the state.
#
#   bench/rate_limit.sh [build-dir] [N]          default: build-release 1000
#   RUNS=3 RATE=100 BURST=20 bench/rate_limit.sh build-release 1000
#
# Needs terraform, curl and jq on PATH; the build must hold
# bin/terraform-provider-gitcairn and bin/gitcairn-devserver.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-release}
n=${2:-1000}
runs=${RUNS:-3}
rate=${RATE:-100}
burst=${BURST:-20}
case $build in
  /*) bin="$build/bin" ;;
  *) bin="$root/$build/bin" ;;
esac
[ -x "$bin/terraform-provider-gitcairn" ] || { echo "build $build first" >&2; exit 1; }
for tool in terraform curl jq; do
  command -v $tool >/dev/null || { echo "$tool must be on PATH" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
printf 'provider_installation {\n  dev_overrides {\n    "gitcairn/gitcairn" = "%s"\n  }\n  direct {}\n}\n' "$bin" >"$work/rc"
export TF_CLI_CONFIG_FILE=$work/rc CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# run KIND ROUND: one apply; appends "seconds limited" to $work/KIND.
run() {
  local kind=$1 round=$2 dir=$work/$1-$2
  mkdir -p "$dir"
  local args=(--port 0 --admin-user admin)
  [ "$kind" = limited ] && args+=(--rate-limit "$rate" --rate-burst "$burst")
  GITCAIRN_DEVSERVER_PASSWORD=$password "$bin/gitcairn-devserver" "${args[@]}" >"$dir/server.out" 2>"$dir/server.err" &
  local pid=$!
  local url=""
  for _ in $(seq 1 100); do
    url=$(head -n1 "$dir/server.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.05
  done
  cat >"$dir/main.tf" <<EOF
terraform {
  required_providers {
    gitcairn = { source = "gitcairn/gitcairn" }
  }
}
provider "gitcairn" {}
resource "gitcairn_project" "p" {
  count = $n
  key   = "P\${count.index}"
  name  = "Project \${count.index}"
}
EOF
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && BITBUCKET_SERVER=$url BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD=$password \
    terraform apply -auto-approve -parallelism=10 -no-color >apply.out 2>apply.err) || {
    echo "$kind round $round: the apply failed:" >&2
    tail -20 "$dir/apply.err" >&2
    exit 1
  }
  end=$(date +%s.%N)
  local inState limited
  inState=$(cd "$dir" && terraform state list | grep -c '^gitcairn_project\.p\[' || true)
  limited=$(curl -s "$url/__devserver/rate-limit" | jq .limited)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  if [ "$inState" != "$n" ]; then
    echo "$kind round $round: $inState of $n projects in the state" >&2
    exit 1
  fi
  echo "$(echo "$end - $start" | bc) $limited" >>"$work/$kind"
  printf '  round %d %-9s %6.2f s, %s answers 429\n' "$round" "$kind" "$(echo "$end - $start" | bc)" "$limited"
}

echo "apply of $n projects at -parallelism=10; limiter: $rate requests per second, burst $burst; $runs rounds"
for round in $(seq 1 "$runs"); do
  run unlimited "$round"
  run limited "$round"
done
free=$(cut -d' ' -f1 "$work/unlimited" | median)
slow=$(cut -d' ' -f1 "$work/limited" | median)
limited=$(cut -d' ' -f2 "$work/limited" | median)
printf '\nmedian wall time: without a limit %.2f s, with the limiter %.2f s (ratio %.2f, difference %+.2f s)\n' \
  "$free" "$slow" "$(echo "$slow / $free" | bc -l)" "$(echo "$slow - $free" | bc -l)"
printf 'median 429 answers per limited apply: %s; every apply: 0 failures, %d projects in the state\n' "$limited" "$n"
printf 'the limiter alone needs at least %.1f s for the %d requests (create + read per project)\n' \
  "$(echo "($n * 2 - $burst) / $rate" | bc -l)" "$((n * 2))"
