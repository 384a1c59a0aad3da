#!/usr/bin/env bash
# Side by side against the stand-in server: N objects of a mix of gitcairn
# resource types next to the same shape of built-in terraform_data resources
# (Terraform's zero-cost baseline), each round in a fresh directory with a
# fresh stand-in, the two kinds alternating round by round. Per N it prints
# the wall-time medians of four phases, their ratios and differences, the
# provider's own CPU time (user + system of every plugin launch of the
# command) and the requests the stand-in answered in each phase:
#
#   plan-new   `terraform plan` of the new objects (empty state)
#   apply      `terraform apply` that creates them
#   plan       a no-change `terraform plan` (refreshes every object: the reads
#              and existence checks each resource's refresh sends)
#   plan-norf  the same plan with -refresh=false: what the provider costs
#              apart from the requests the server must answer
#
# With the do-nothing provider built (bench/null_provider.cpp, in the build's
# bin-null/), a third kind runs beside the two: N gitcairn_project objects
# served by a provider of our platform whose callbacks do nothing and send no
# request. null - baseline is Terraform's own cost per external resource (its
# plugin launches and calls, which every provider pays) with our serving;
# gitcairn - null is what the real provider's callbacks and the server's
# answers add. The comparison is exact with MIX=gitcairn_project (the real
# provider then serves the same configuration).
#
#   bench/scale.sh [build-dir] [N ...]        default: build-release 1 100 1000
#   (build-dir relative to the repository or absolute)
#   RUNS=5 bench/scale.sh build-release 1 1000
#   MIX=gitcairn_project bench/scale.sh ...   only the kinds named (comma-separated)
#
# Needs terraform, curl and jq on PATH; the build must hold
# bin/terraform-provider-gitcairn and bin/gitcairn-devserver (the release
# build: cmake -DCMAKE_BUILD_TYPE=Release -DGITCAIRN_STATIC_DEPS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 100 1000)
case $build in
  /*) bin="$build/bin" ;;
  *) bin="$root/$build/bin" ;;
esac
[ -x "$bin/terraform-provider-gitcairn" ] || { echo "build $build first" >&2; exit 1; }
for tool in terraform curl jq bc; do
  command -v $tool >/dev/null || { echo "$tool must be on PATH" >&2; exit 1; }
done

# The mix: one line per kind of object, "type|body of its resource block".
# N objects are dealt out round-robin over the kinds the provider serves, in
# this order: projects keyed P0, P1, ..., and objects that live in a project
# (repositories, grants), the one of index i in project Q<i>, which the
# script creates on the stand-in before each round. So no object waits for
# another and the baseline is N independent terraform_data objects: ordering
# objects after their projects inside Terraform (references or depends_on
# into a counted resource) makes Terraform's own graph and evaluation grow
# with N^2 for gitcairn and baseline alike and hides the provider's share.
# A kind whose type the provider does not serve (yet) is left out.
mix=(
  'gitcairn_project|key = "P${count.index}"; name = "Project ${count.index}"'
  'gitcairn_repository|project = "Q${count.index}"; name = "repo-${count.index}"'
  'gitcairn_project_permissions_user|project = "Q${count.index}"; user = "admin"; permission = "PROJECT_READ"'
)

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

# A second override directory whose "binary" records the CPU time of each
# launch: used only for the CPU figures, never for wall times.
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
nullbin="$bin/../bin-null"
if [ -x "$nullbin/terraform-provider-gitcairn" ]; then rc "$work/rc-null" "$(cd "$nullbin" && pwd)"; fi
export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1

# The kinds of the mix that this build's provider serves (and MIX allows).
mkdir -p "$work/schema"
printf 'terraform {\n  required_providers {\n    gitcairn = { source = "gitcairn/gitcairn" }\n  }\n}\n' >"$work/schema/main.tf"
served=$(cd "$work/schema" && TF_CLI_CONFIG_FILE=$work/rc-wall terraform providers schema -json |
  jq -r '.provider_schemas[].resource_schemas | keys[]')
kinds=()
for line in "${mix[@]}"; do
  type=${line%%|*}
  grep -qx "$type" <<<"$served" || continue
  [ -z "${MIX:-}" ] || [[ ",$MIX," == *",$type,"* ]] || continue
  kinds+=("$line")
done
[ ${#kinds[@]} -gt 0 ] || { echo "no kind of the mix is served" >&2; exit 1; }
echo "mix: $(for k in "${kinds[@]}"; do printf '%s ' "${k%%|*}"; done)"

# How many of N objects kind J gets (round-robin from the first kind).
share() { echo $(( ($1 + ${#kinds[@]} - 1 - $2) / ${#kinds[@]} )); }

# The configuration of N objects: the mix, or N terraform_data objects. The
# baseline names no provider of ours (with one, Terraform would start the
# plugin for it too): it is Terraform's own cost alone.
config() {  # config KIND N
  if [ "$1" = null ]; then
    printf 'terraform {\n  required_providers {\n    gitcairn = { source = "gitcairn/gitcairn" }\n  }\n}\n'
    printf 'provider "gitcairn" {}\n'
    printf 'resource "gitcairn_project" "k1" {\n  count = %d\n  key = "P${count.index}"\n  name = "Project ${count.index}"\n}\n' "$2"
    return
  fi
  if [ "$1" != gitcairn ]; then
    printf 'resource "terraform_data" "d" {\n  count = %d\n  input = "value-${count.index}"\n}\n' "$2"
    return
  fi
  printf 'terraform {\n  required_providers {\n    gitcairn = { source = "gitcairn/gitcairn" }\n  }\n}\n'
  printf 'provider "gitcairn" {}\n'
  local j=0
  for line in "${kinds[@]}"; do
    local type=${line%%|*} body=${line#*|} count
    count=$(share "$2" $j)
    j=$((j + 1))
    [ "$count" -gt 0 ] || continue
    printf 'resource "%s" "k%d" {\n  count = %d\n  %s\n}\n' "$type" $j "$count" "${body//; /$'\n  '}"
  done
}

# The projects Q0 ... the objects of the second and later kinds live in.
parents() {  # parents N
  local most=0 j
  for ((j = 1; j < ${#kinds[@]}; j++)); do
    local c
    c=$(share "$1" $j)
    [ "$c" -gt "$most" ] && most=$c
  done
  seq 0 $((most - 1)) | xargs -r -P 8 -I{} curl -sf -o /dev/null -u "admin:$password" \
    -H 'Content-Type: application/json' -d '{"key":"Q{}","name":"Parent {}"}' "$server/rest/api/1.0/projects"
}

start_server() {
  "$bin/gitcairn-devserver" --port 0 --admin-password "$password" >"$work/server.out" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/server.out" ] && break; sleep 0.02; done
  server=$(head -n1 "$work/server.out")
  export BITBUCKET_SERVER=$server BITBUCKET_USERNAME=admin BITBUCKET_PASSWORD=$password
}
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
# The number of requests the stand-in answered since the last call.
requests() {
  curl -s "$server/__devserver/requests" | jq length
  curl -s -X DELETE "$server/__devserver/requests" >/dev/null
}

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

phases=(plan-new apply plan plan-norf)
# Runs the four phases in DIR; prints one line of seconds per phase, or, with
# TIMED=0, nothing (the CPU and request figures are read around it).
run_phases() {  # run_phases DIR HOOK
  local dir=$1 hook=$2 t0 t1 out=""
  for phase in "${phases[@]}"; do
    local args=()
    case $phase in
      plan-new) args=(plan -no-color -input=false) ;;
      apply) args=(apply -auto-approve -no-color -input=false) ;;
      plan) args=(plan -detailed-exitcode -no-color -input=false) ;;
      plan-norf) args=(plan -refresh=false -detailed-exitcode -no-color -input=false) ;;
    esac
    t0=$(now)
    (cd "$dir" && terraform "${args[@]}" >"$dir/out.txt" 2>&1) || {
      echo "terraform ${args[*]} failed in a round of $dir:" >&2
      tail -n 20 "$dir/out.txt" >&2
      exit 1
    }
    t1=$(now)
    out+="$(echo "$t1 - $t0" | bc) "
    $hook "$phase"
  done
  echo "$out"
}
no_hook() { :; }

round() {  # round KIND N: one line of seconds per phase
  local dir="$work/run-$1-$2-$RANDOM"
  mkdir -p "$dir"
  config "$1" "$2" >"$dir/main.tf"
  start_server
  [ "$1" = gitcairn ] && parents "$2"
  local rcfile=$work/rc-wall
  [ "$1" = null ] && rcfile=$work/rc-null
  TF_CLI_CONFIG_FILE=$rcfile run_phases "$dir" no_hook
  stop_server
  rm -rf "$dir"
}

# Provider CPU seconds and stand-in requests per phase, from one more round.
cpu_hook() {
  cpu+="$(awk '{s+=$1+$2} END {printf "%.3f", s}' "$GITCAIRN_CPU_LOG") "
  : >"$GITCAIRN_CPU_LOG"
  reqs+="$(requests) "
}
cpu_round() {  # cpu_round N: sets cpu and reqs
  local dir="$work/cpu-$1"
  mkdir -p "$dir"
  config gitcairn "$1" >"$dir/main.tf"
  start_server
  parents "$1"
  export GITCAIRN_CPU_LOG=$work/cpu.log
  : >"$GITCAIRN_CPU_LOG"
  requests >/dev/null
  cpu="" reqs=""
  TF_CLI_CONFIG_FILE=$work/rc-cpu run_phases "$dir" cpu_hook >/dev/null
  stop_server
  rm -rf "$dir"
}

printf '%-6s %-10s' N what; printf ' %10s' "${phases[@]}"; echo
for n in "${sizes[@]}"; do
  runs=${RUNS:-$([ "$n" -ge 100 ] && echo 3 || echo 11)}
  : >"$work/g"; : >"$work/b"; : >"$work/z"
  for _ in $(seq 1 "$runs"); do
    round gitcairn "$n" >>"$work/g"
    [ -f "$work/rc-null" ] && round null "$n" >>"$work/z"
    round baseline "$n" >>"$work/b"
  done
  g=() b=() z=()
  for i in 1 2 3 4; do
    g+=("$(cut -d' ' -f$i "$work/g" | median)")
    b+=("$(cut -d' ' -f$i "$work/b" | median)")
    [ -f "$work/rc-null" ] && z+=("$(cut -d' ' -f$i "$work/z" | median)")
  done
  cpu_round "$n"
  read -r -a c <<<"$cpu"
  read -r -a r <<<"$reqs"
  printf '%-6s %-10s' "$n" gitcairn; printf ' %10s' "${g[@]}"; echo
  printf '%-6s %-10s' "$n" baseline; printf ' %10s' "${b[@]}"; echo
  printf '%-6s %-10s' "$n" ratio; for i in 0 1 2 3; do printf ' %10.3f' "$(echo "${g[$i]} / ${b[$i]}" | bc -l)"; done; echo
  printf '%-6s %-10s' "$n" diff_s; for i in 0 1 2 3; do printf ' %10.3f' "$(echo "${g[$i]} - ${b[$i]}" | bc -l)"; done; echo
  if [ ${#z[@]} -gt 0 ]; then
    printf '%-6s %-10s' "$n" null; printf ' %10s' "${z[@]}"; echo
    printf '%-6s %-10s' "$n" null-base; for i in 0 1 2 3; do printf ' %10.3f' "$(echo "${z[$i]} - ${b[$i]}" | bc -l)"; done; echo
    printf '%-6s %-10s' "$n" ours; for i in 0 1 2 3; do printf ' %10.3f' "$(echo "${g[$i]} - ${z[$i]}" | bc -l)"; done; echo
  fi
  printf '%-6s %-10s' "$n" prov_cpu_s; printf ' %10s' "${c[@]}"; echo
  printf '%-6s %-10s' "$n" requests; printf ' %10s' "${r[@]}"; echo
  echo "       (medians of $runs rounds each; the kinds alternate; null-base = null - baseline, ours = gitcairn - null)"
done
