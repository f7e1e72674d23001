#!/usr/bin/env bash
# Makes tests/data/replay_keepalive.pcap, the capture the replay benchmark
# sends: real HTTP traffic between two network namespaces made here (removed
# on exit). nginx serves /a.txt in the server namespace; 64 curl processes in
# the client namespace run at once, each with 16 GETs of /a.txt?N on one
# keep-alive connection from a fixed local port (41001 to 41064), so the file
# holds 64 interleaved connections and 1024 exchanges, handshakes and closes
# included. Captured on the client's interface with offloads off, so every
# frame is wire-sized, and with checksum offload off so every checksum is real.
#
# Usage: gen_replay_fixture.sh [output file]   (root; needs ip, ethtool,
# tcpdump, curl, nginx).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../tests/data/netns_lib.sh"
OUT=$(realpath -m "${1:-$HERE/../../tests/data/replay_keepalive.pcap}")
CONNECTIONS=64
PER_CONNECTION=16
ID=$$
NS_S=qrfx-s-$ID
NS_C=qrfx-c-$ID
IF_S=qrs$ID
IF_C=qrc$ID
SRV=10.204.0.1
CLI=10.204.0.2
WORK=$(mktemp -d)
TCPDUMP_PID=""
NGINX_PID=""

cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ -n "$TCPDUMP_PID" ] && kill "$TCPDUMP_PID" 2>/dev/null || true
  sleep 0.2
  netns_remove "$NS_S" "$NS_C"
  rm -rf "$WORK"
}
trap cleanup EXIT

# Checksum offload off too, so every checksum in the capture is real.
netns_veth_pair "$NS_S" "$IF_S" "$SRV/24" "$NS_C" "$IF_C" "$CLI/24" "tx off tso off gso off gro off"

chmod 755 "$WORK"
mkdir -p "$WORK/www"
printf 'alpha\n' >"$WORK/www/a.txt"
touch -d '2026-01-02 03:04:05 UTC' "$WORK/www/a.txt"
chmod 644 "$WORK/www/a.txt"
chmod 755 "$WORK/www"
cat >"$WORK/nginx.conf" <<NGINX
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 256; }
http {
  access_log off;
  server_tokens off;
  keepalive_timeout 30;
  keepalive_requests 1000;
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fastcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  types { text/plain txt; }
  server {
    listen $SRV:80;
    root $WORK/www;
  }
}
NGINX
ip netns exec "$NS_S" nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do
  ip netns exec "$NS_S" ss -ltn 2>/dev/null | grep -q "$SRV:80 " && break
  sleep 0.1
done

ip netns exec "$NS_C" tcpdump -i "$IF_C" -s 0 -U --immediate-mode -w "$WORK/out.pcap" tcp >/dev/null 2>&1 &
TCPDUMP_PID=$!
wait_for_pcap_header "$WORK/out.pcap"

pids=()
for i in $(seq 1 $CONNECTIONS); do
  ip netns exec "$NS_C" curl -sS -A quarlin-replay --local-port $((41000 + i)) \
    "http://$SRV/a.txt?[1-$PER_CONNECTION]" >/dev/null &
  pids+=($!)
done
wait "${pids[@]}"

# tcpdump has no flush signal; wait until the file stops growing.
prev=-1
for _ in $(seq 50); do
  sleep 0.3
  size=$(stat -c %s "$WORK/out.pcap")
  [ "$size" = "$prev" ] && break
  prev=$size
done
kill "$TCPDUMP_PID"
wait "$TCPDUMP_PID" 2>/dev/null || true
TCPDUMP_PID=""
mv "$WORK/out.pcap" "$OUT"
echo "wrote $OUT"
