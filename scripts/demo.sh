#!/usr/bin/env bash
# quarlin from the wire to Kafka, on this machine (run as root):
# installs what is missing, builds, starts the local Kafka broker, puts a
# client and an HTTP server into two network namespaces with their traffic
# mirrored onto a veth, captures that veth with quarlin, makes a few real
# requests, prints the access-log records read back from Kafka, stops
# quarlin with SIGINT and removes everything it made.
#
# DEMO_SKB=1 attaches the kernel program in SKB mode instead of driver mode.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
TOPIC=quarlin-demo
PREFIX=qdemo
LOG=$(mktemp -t quarlin-demo.XXXXXX.log)

[ "$(id -u)" -eq 0 ] || { echo "demo.sh: run as root (it loads an XDP program and makes namespaces)" >&2; exit 1; }

bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarlin

server_pid=""
quarlin_pid=""
cleanup() {
  [ -n "$quarlin_pid" ] && kill -INT "$quarlin_pid" 2>/dev/null && wait "$quarlin_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  bash scripts/mirror-topology.sh down "$PREFIX" || true
  bash scripts/kafka-broker.sh stop || true
}
trap cleanup EXIT

bash scripts/kafka-broker.sh start
set -a; . "${QUARLIN_KAFKA_DIR:-$ROOT/.kafka}/env"; set +a

eval "$(bash scripts/mirror-topology.sh up "$PREFIX")"
ip netns exec "$SERVER_NS" python3 scripts/demo_server.py "$SERVER_IP" 80 &
server_pid=$!
for _ in $(seq 50); do
  ip netns exec "$CLIENT_NS" curl -s -o /dev/null "http://$SERVER_IP/" && break
  sleep 0.1
done

mode=()
[ "${DEMO_SKB:-0}" = 1 ] && mode=(--xdp-skb-mode)
"$BUILD/src/main/quarlin" "${mode[@]}" --kafka-server="$QUARLIN_KAFKA_PLAINTEXT" --kafka-security=plaintext \
  --kafka-topic="$TOPIC" --workers=2 "$CAPTURE_IFACE" >"$LOG" 2>&1 &
quarlin_pid=$!
for _ in $(seq 100); do
  grep -q "Starting sniffer." "$LOG" && break
  kill -0 "$quarlin_pid" 2>/dev/null || { cat "$LOG"; echo "demo.sh: quarlin ended early" >&2; exit 1; }
  sleep 0.1
done
sleep 1

echo "== requests"
c() { ip netns exec "$CLIENT_NS" curl -s "$@"; echo; }
c "http://$SERVER_IP/"
c -X POST -H 'Content-Type: application/json' -d '{"name":"quarlin","mirror":true}' "http://$SERVER_IP/api"
c "http://$SERVER_IP/chunked"
c "http://$SERVER_IP/missing"
sleep 3

echo "== access-log records from Kafka topic $TOPIC"
kcat -C -b "$QUARLIN_KAFKA_PLAINTEXT" -t "$TOPIC" -o beginning -e -q -f '%k %s\n' || true

echo "== quarlin stopped with SIGINT"
kill -INT "$quarlin_pid"
wait "$quarlin_pid" && echo "exit status 0" || echo "exit status $?"
quarlin_pid=""
cat "$LOG"
rm -f "$LOG"
