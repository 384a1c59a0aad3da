#!/usr/bin/env bash
# Start-up cost of the plugin binary, for the default build and the release
# build (static dependencies):
#   - exec -> handshake line, mutual TLS on (a generated PLUGIN_CLIENT_CERT
#     like Terraform's and the magic cookie), median of RUNS starts;
#   - controller Shutdown -> process exit, measured by our own client, and as
#     Terraform sees it (its log: connection closed -> "plugin process exited");
#   - the plugin's peak resident memory (VmHWM from /proc/<pid>/status of each
#     plugin process) during a `terraform plan` of one new project (three
#     plugin starts: schema, validate, plan);
#   - the latency of one provider-service call over the plugin's socket and
#     mutual TLS, with 1 caller and with 10 at once (Terraform's default
#     -parallelism), side by side in alternating rounds on one plugin process,
#     for a client of blocking threads and for one of calls in flight on one
#     completion queue; with the plugin's CPU time and context switches per
#     call (figures that hardly depend on the machine's load);
#   - `terraform plan` wall time of both builds side by side (median of 20).
#
# usage: bench/plugin_start.sh [DEFAULT_BUILD_DIR] [RELEASE_BUILD_DIR]
#   defaults: <repo>/build and <repo>/build-release; both must hold a built
#   bin/terraform-provider-gitcairn. RUNS=50 by default.
# The release build is configured with
#   cmake -S . -B <dir> -G Ninja -DCMAKE_BUILD_TYPE=Release -DGITCAIRN_STATIC_DEPS=ON -DGITCAIRN_TESTS=OFF
# (add -DGITCAIRN_BENCH=ON to build the measuring helper there as well; it is
# compiled here from the default build otherwise).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEFAULT_BUILD=${1:-$ROOT/build}
RELEASE_BUILD=${2:-$ROOT/build-release}
RUNS=${RUNS:-50}

for dir in "$DEFAULT_BUILD" "$RELEASE_BUILD"; do
    if [[ ! -x $dir/bin/terraform-provider-gitcairn ]]; then
        echo "no plugin binary in $dir/bin (build it first)" >&2
        exit 1
    fi
done
DEFAULT_BUILD=$(cd "$DEFAULT_BUILD" && pwd)
RELEASE_BUILD=$(cd "$RELEASE_BUILD" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/gitcairn-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The measuring helper (a gRPC client and a /proc sampler).
if [[ -x $RELEASE_BUILD/bin/plugin_bench && $RELEASE_BUILD/bin/plugin_bench -nt $ROOT/bench/plugin_bench.cpp ]]; then
    cp "$RELEASE_BUILD/bin/plugin_bench" "$WORK/plugin_bench"
elif [[ -f $DEFAULT_BUILD/libgitcairn_proto.a ]]; then
    g++ -std=c++23 -O2 -I "$DEFAULT_BUILD/proto" "$ROOT/bench/plugin_bench.cpp" "$DEFAULT_BUILD/libgitcairn_proto.a" \
        $(pkg-config --libs grpc++ protobuf openssl) -o "$WORK/plugin_bench"
else
    echo "no measuring helper: build the release build with -DGITCAIRN_BENCH=ON, or the default build first" >&2
    exit 1
fi

# A client certificate shaped like Terraform's own (P-521, self-signed CA,
# SAN localhost, client and server auth).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -sha512 -nodes -days 1 \
    -subj "/O=HashiCorp/CN=localhost" \
    -addext "subjectAltName=DNS:localhost" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign" \
    -addext "extendedKeyUsage=clientAuth,serverAuth" \
    -keyout "$WORK/client.key" -out "$WORK/client.pem" 2>/dev/null

# A workspace whose CLI configuration points Terraform at one build.
workspace() {
    local name=$1 bin=$2
    mkdir -p "$WORK/$name"
    cat >"$WORK/$name/cli.tfrc" <<EOF
provider_installation {
  dev_overrides {
    "gitcairn/gitcairn" = "$bin"
  }
  direct {}
}
EOF
    cat >"$WORK/$name/main.tf" <<'EOF'
terraform {
  required_providers {
    gitcairn = { source = "gitcairn/gitcairn" }
  }
}

# Nothing is sent to this address: planning a create needs no server call.
provider "gitcairn" {
  server   = "http://127.0.0.1:9"
  username = "bench"
  password = "bench"
}

resource "gitcairn_project" "bench" {
  key  = "BENCH"
  name = "bench"
}
EOF
}

# Median of the ms between Terraform's "connection closed" and "plugin process
# exited" log lines over 10 `terraform providers schema` runs.
terraform_shutdown_ms() {
    local dir=$1
    for _ in $(seq 10); do
        (cd "$dir" && TF_LOG=TRACE TF_CLI_CONFIG_FILE="$dir/cli.tfrc" CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 \
            terraform providers schema -json 2>&1 >/dev/null) |
            awk '
                function ms(ts,   t) { split(substr(ts, 12, 12), t, ":"); return (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 }
                /provider.stdio: received EOF/ { closed = ms($1) }
                /plugin process exited/ && closed { print ms($1) - closed; exit }'
    done | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.0f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1
for build in default:"$DEFAULT_BUILD" release:"$RELEASE_BUILD"; do
    name=${build%%:*}
    dir=${build#*:}
    bin=$dir/bin/terraform-provider-gitcairn
    echo "== $name build: $bin ($(du -h "$bin" | cut -f1), $(ldd "$bin" | grep -c '=>') shared libraries)"
    "$WORK/plugin_bench" start "$bin" "$WORK/client.pem" "$WORK/client.key" "$RUNS"
    "$WORK/plugin_bench" rpc "$bin" "$WORK/client.pem" "$WORK/client.key" 1000 10 9
    workspace "$name" "$dir/bin"
    echo "Shutdown -> exit as Terraform logs it: median $(terraform_shutdown_ms "$WORK/$name") ms (10 runs, 1 ms resolution)"
    (cd "$WORK/$name" && TF_CLI_CONFIG_FILE="$WORK/$name/cli.tfrc" \
        "$WORK/plugin_bench" plan-rss terraform plan -no-color -input=false)
    echo
done

plan_seconds() {  # plan_seconds NAME: median wall time of 20 plans
    for _ in $(seq 1 20); do
        local t0 t1
        t0=$(date +%s.%N)
        (cd "$WORK/$1" && TF_CLI_CONFIG_FILE="$WORK/$1/cli.tfrc" terraform plan -no-color -input=false >/dev/null)
        t1=$(date +%s.%N)
        echo "$t1 - $t0" | bc
    done | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
echo "== terraform plan of one new project (3 plugin starts), median of 20"
echo "default build: $(plan_seconds default) s   release build: $(plan_seconds release) s"
