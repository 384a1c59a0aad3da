#!/usr/bin/env bash
# Side by side against the stand-in server: `terraform apply`, then a
# no-change `terraform plan`, of N gitcairn_project resources, next to the same
# runs with N built-in terraform_data resources (Terraform's zero-cost
# baseline). Prints wall-time medians, the ratios, and the provider's own CPU
# time (user + system of every plugin launch of the command).
#
#   bench/scale.sh [build-dir] [N ...]        default: build 1 1000
#   (build-dir relative to the repository or absolute)
#   RUNS=5 bench/scale.sh build-release 1 1000
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 1000)
case $build in
  /*) bin="$build/bin" ;;
  *) bin="$root/$build/bin" ;;
esac
[ -x "$bin/terraform-provider-gitcairn" ] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

# A second override directory whose "binary" records the CPU time of each
# launch: used only for the CPU figure, never for wall times.
mkdir -p "$work/cpu-bin"
cat >"$work/cpu-bin/terraform-provider-gitcairn" <<EOF
#!/bin/sh
exec /usr/bin/time -a -o "\$GITCAIRN_CPU_LOG" -f "%U %S" "$bin/terraform-provider-gitcairn" "\$@"
EOF
chmod +x "$work/cpu-bin/terraform-provider-gitcairn"

rc() {  # rc FILE DIR
  printf 'provider_installation {\n  dev_overrides {\n    "gitcairn/gitcairn" = "%s"\n  }\n  direct {}\n}\n' "$2" >"$1"
}
rc "$work/rc-wall" "$bin"
rc "$work/rc-cpu" "$work/cpu-bin"

config() {  # config KIND N
  printf 'terraform {\n  required_providers {\n    gitcairn = { source = "gitcairn/gitcairn" }\n  }\n}\n'
  if [ "$1" = gitcairn ]; then
    printf 'provider "gitcairn" {}\n'
    printf 'resource "gitcairn_project" "p" {\n  count = %d\n  key   = "P${count.index}"\n  name  = "Project ${count.index}"\n}\n' "$2"
  else
    printf 'resource "terraform_data" "d" {\n  count = %d\n  input = "value-${count.index}"\n}\n' "$2"
  fi
}

start_server() {
  "$bin/gitcairn-devserver" --port 0 --admin-password "$password" >"$work/server.out" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/server.out" ] && break; sleep 0.02; done
  export BITBUCKET_SERVER=$(head -n1 "$work/server.out") BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD=$password
}
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1
# One measured round: a fresh directory and stand-in; prints "apply plan" seconds.
round() {  # round KIND N RC
  local dir="$work/run-$1-$2-$RANDOM"
  mkdir -p "$dir"
  config "$1" "$2" >"$dir/main.tf"
  start_server
  local t0 t1 t2
  export TF_CLI_CONFIG_FILE=$3
  t0=$(now)
  (cd "$dir" && terraform apply -auto-approve -no-color >/dev/null)
  t1=$(now)
  (cd "$dir" && terraform plan -detailed-exitcode -no-color >/dev/null)
  t2=$(now)
  stop_server
  rm -rf "$dir"
  echo "$(echo "$t1 - $t0" | bc) $(echo "$t2 - $t1" | bc)"
}

cpu_of() {  # cpu_of N PHASE: provider CPU seconds of one apply or plan
  local dir="$work/cpu-$1" log="$work/cpu.log"
  mkdir -p "$dir"
  config gitcairn "$1" >"$dir/main.tf"
  start_server
  export TF_CLI_CONFIG_FILE=$work/rc-cpu GITCAIRN_CPU_LOG=$log
  : >"$log"
  (cd "$dir" && terraform apply -auto-approve -no-color >/dev/null)
  local apply=$(awk '{s+=$1+$2} END {printf "%.3f", s}' "$log")
  : >"$log"
  (cd "$dir" && terraform plan -no-color >/dev/null)
  local plan=$(awk '{s+=$1+$2} END {printf "%.3f", s}' "$log")
  stop_server
  rm -rf "$dir"
  echo "$apply $plan"
}

printf '%-6s %-10s %10s %10s %10s %10s\n' N what apply_s plan_s prov_cpu_apply prov_cpu_plan
for n in "${sizes[@]}"; do
  runs=${RUNS:-$([ "$n" -ge 100 ] && echo 3 || echo 11)}
  : >"$work/g" ; : >"$work/b"
  for _ in $(seq 1 "$runs"); do
    round gitcairn "$n" "$work/rc-wall" >>"$work/g"
    round baseline "$n" "$work/rc-wall" >>"$work/b"
  done
  ga=$(cut -d' ' -f1 "$work/g" | median); gp=$(cut -d' ' -f2 "$work/g" | median)
  ba=$(cut -d' ' -f1 "$work/b" | median); bp=$(cut -d' ' -f2 "$work/b" | median)
  read -r ca cp < <(cpu_of "$n")
  printf '%-6s %-10s %10s %10s %10s %10s\n' "$n" gitcairn "$ga" "$gp" "$ca" "$cp"
  printf '%-6s %-10s %10s %10s\n' "$n" baseline "$ba" "$bp"
  printf '%-6s %-10s %10.3f %10.3f   (ratio)\n' "$n" ratio "$(echo "$ga / $ba" | bc -l)" "$(echo "$gp / $bp" | bc -l)"
  printf '%-6s %-10s %10.3f %10.3f   (difference, s)\n' "$n" diff "$(echo "$ga - $ba" | bc -l)" "$(echo "$gp - $bp" | bc -l)"
done
