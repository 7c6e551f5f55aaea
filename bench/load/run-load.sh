#!/usr/bin/env bash
# Runs the load generator against the reference server (framing only) and,
# when given, against a running target such as Strevan, and prints the
# figures side by side with the target's ratio to the reference.
#
#   bench/load/run-load.sh [--target HOST:PORT] [--target-pid PID]
#                          [--clients N] [--requests M] [--idle K]
#                          [--kind read|erase|issue] [--reuse] [--bin DIR]
#
# --target-pid lets the generator report the target's resident memory.
# Start the target with a descriptor limit above the idle count
# (ulimit -n 4096) when --idle is large.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${here}/../../build/bin"
target=""
target_pid=""
clients=16
requests=500
idle=1000
kind=read
reuse=""

while [ $# -gt 0 ]; do
  case "$1" in
    --target) target="$2"; shift 2 ;;
    --target-pid) target_pid="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --requests) requests="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --reuse) reuse="--reuse"; shift ;;
    --bin) bin="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "run-load.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

for tool in load-generator load-reference-server; do
  if [ ! -x "${bin}/${tool}" ]; then
    echo "run-load.sh: ${bin}/${tool} is missing; build the targets first" >&2
    exit 1
  fi
done

# Idle connections need descriptors on both ends.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work="$(mktemp -d)"
ref_pid=""
cleanup() {
  if [ -n "${ref_pid}" ]; then
    kill "${ref_pid}" 2>/dev/null || true
    wait "${ref_pid}" 2>/dev/null || true
  fi
  rm -rf "${work}"
}
trap cleanup EXIT

ref_args=()
[ -n "${reuse}" ] && ref_args+=(--keep-open)
"${bin}/load-reference-server" "${ref_args[@]}" >"${work}/ref.out" 2>&1 &
ref_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on port' "${work}/ref.out" && break
  sleep 0.1
done
ref_port="$(awk '/^listening on port/ {print $4}' "${work}/ref.out")"
if [ -z "${ref_port}" ]; then
  echo "run-load.sh: the reference server did not start:" >&2
  cat "${work}/ref.out" >&2
  exit 1
fi

# run NAME HOST PORT PID: one run without and one with idle connections.
run() {
  local name="$1" host="$2" port="$3" pid="$4"
  local pid_args=()
  [ -n "${pid}" ] && pid_args=(--server-pid "${pid}")
  echo "== ${name}: load only"
  "${bin}/load-generator" --host "${host}" --port "${port}" --clients "${clients}" --requests "${requests}" \
    --kind "${kind}" ${reuse} "${pid_args[@]}" | tee "${work}/${name}.plain"
  if [ "${idle}" -gt 0 ]; then
    echo "== ${name}: load with ${idle} idle connections held open"
    "${bin}/load-generator" --host "${host}" --port "${port}" --clients "${clients}" --requests "${requests}" \
      --kind "${kind}" --idle "${idle}" ${reuse} "${pid_args[@]}" | tee "${work}/${name}.idle"
  fi
}

field() { # field FILE NAME
  sed -n "s/^RESULT.* $2=\([^ ]*\).*/\1/p" "$1"
}

run reference 127.0.0.1 "${ref_port}" "${ref_pid}"

if [ -n "${target}" ]; then
  host="${target%:*}"
  port="${target##*:}"
  run target "${host}" "${port}" "${target_pid}"
  echo "== target / reference (load only)"
  awk -v t="$(field "${work}/target.plain" throughput)" -v r="$(field "${work}/reference.plain" throughput)" \
      -v tp="$(field "${work}/target.plain" p99_ms)" -v rp="$(field "${work}/reference.plain" p99_ms)" \
      'BEGIN { printf "throughput %.2f x   p99 latency %.2f x\n", t / r, tp / rp }'
fi
