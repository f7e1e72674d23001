#!/usr/bin/env bash
# Makes the pcap fixtures of the flow-manager tests by capturing real HTTP
# traffic between two network namespaces made here (removed on exit). The
# server namespace runs Debian's nginx on port 80 and flows_server.py
# (Python http.server) on port 8080; curl runs in the client namespace with a
# fixed local port per connection. Captured on the client's interface.
#
#   flows_keepalive.pcap  nginx: GET /a.txt, /b.txt, /c.txt on one connection
#                         (client port 40001)
#   flows_head_304.pcap   nginx, one connection (40002): HEAD /a.txt, GET
#                         /b.txt with If-Modified-Since after its mtime (304),
#                         GET /c.txt
#   flows_chunked.pcap    python: GET /chunked, three chunks (40003)
#   flows_post.pcap       python: POST /upload of 100,000 bytes (40004)
#   flows_parallel.pcap   python: two connections at once, GET /slow each
#                         (40005, 40006)
#   flows_no_response.pcap python: GET /hang, curl gives up after 1 s (40007)
#   flows_midstream.pcap  nginx: GET /a.txt, /b.txt, /c.txt one second apart
#                         on one connection (40008); the capture starts after
#                         the first exchange, so it holds no handshake
#   flows_bench_keepalive.pcap  nginx: 1000 GETs of /a.txt?N on one
#                         connection (40009), for the pipeline benchmark
#
# nginx's files have a fixed mtime, and the Python server fixes its Date and
# Server fields; nginx's Date fields are those of the capture (the tests
# state the Date values of the committed fixtures).
#
# Usage: gen_flows_fixtures.sh [output dir]   (root; needs ip, ethtool,
# tcpdump, curl, nginx, python3).
set -euo pipefail

mkdir -p "${1:-$(dirname "$0")}"
OUT=$(realpath "${1:-$(dirname "$0")}")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns_lib.sh"
PY=$(command -v python3)
ID=$$
NS_S=qflw-s-$ID
NS_C=qflw-c-$ID
IF_S=qfs$ID
IF_C=qfc$ID
SRV=10.203.0.1
CLI=10.203.0.2
WORK=$(mktemp -d)
TCPDUMP_PID=""
PY_PID=""
NGINX_PID=""

cleanup() {
  [ -n "$PY_PID" ] && kill "$PY_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ -n "$TCPDUMP_PID" ] && kill "$TCPDUMP_PID" 2>/dev/null || true
  sleep 0.2
  netns_remove "$NS_S" "$NS_C"
  rm -rf "$WORK"
}
trap cleanup EXIT

netns_veth_pair "$NS_S" "$IF_S" "$SRV/24" "$NS_C" "$IF_C" "$CLI/24"

# --- servers ------------------------------------------------------------------
chmod 755 "$WORK"
mkdir -p "$WORK/www"
printf 'alpha\n' >"$WORK/www/a.txt"
printf 'bravo bravo\n' >"$WORK/www/b.txt"
printf 'charlie charlie charlie\n' >"$WORK/www/c.txt"
touch -d '2026-01-02 03:04:05 UTC' "$WORK/www/"*.txt
chmod 644 "$WORK/www/"*.txt
chmod 755 "$WORK/www"
cat >"$WORK/nginx.conf" <<NGINX
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 64; }
http {
  access_log off;
  server_tokens off;
  keepalive_timeout 30;
  if_modified_since before;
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
ip netns exec "$NS_S" "$PY" "$HERE/flows_server.py" $SRV 8080 &
PY_PID=$!
for _ in $(seq 50); do
  n=$(ip netns exec "$NS_S" ss -ltn 2>/dev/null | grep -cE "$SRV:(80|8080) " || true)
  [ "$n" = 2 ] && break
  sleep 0.1
done

capture() {  # file
  ip netns exec "$NS_C" tcpdump -i "$IF_C" -s 0 -U --immediate-mode -w "$1" tcp >/dev/null 2>&1 &
  TCPDUMP_PID=$!
  wait_for_pcap_header "$1"
}

stop_capture() {
  sleep 0.5
  kill "$TCPDUMP_PID"
  wait "$TCPDUMP_PID" 2>/dev/null || true
  TCPDUMP_PID=""
}

client() {
  ip netns exec "$NS_C" curl -sS -A quarlin-test "$@"
}

# --- captures ---------------------------------------------------------------
capture "$OUT/flows_keepalive.pcap"
client --local-port 40001 http://$SRV/a.txt http://$SRV/b.txt http://$SRV/c.txt >/dev/null
stop_capture

capture "$OUT/flows_head_304.pcap"
client --local-port 40002 -I http://$SRV/a.txt \
  --next -A quarlin-test -H 'If-Modified-Since: Fri, 01 Jan 2027 00:00:00 GMT' http://$SRV/b.txt \
  --next -A quarlin-test http://$SRV/c.txt >/dev/null
stop_capture

capture "$OUT/flows_chunked.pcap"
client --local-port 40003 http://$SRV:8080/chunked >/dev/null
stop_capture

"$PY" -c 'import sys; sys.stdout.write("0123456789" * 10000)' >"$WORK/post.txt"
capture "$OUT/flows_post.pcap"
client --local-port 40004 -H 'Expect:' -H 'Content-Type: text/plain' \
  --data-binary @"$WORK/post.txt" http://$SRV:8080/upload >/dev/null
stop_capture

capture "$OUT/flows_parallel.pcap"
client --local-port 40005 http://$SRV:8080/slow >/dev/null &
A=$!
client --local-port 40006 http://$SRV:8080/slow >/dev/null &
B=$!
wait $A $B
stop_capture

capture "$OUT/flows_no_response.pcap"
client --local-port 40007 --max-time 1 http://$SRV:8080/hang >/dev/null || true
sleep 2.5
stop_capture

capture "$OUT/flows_bench_keepalive.pcap"
client --local-port 40009 "http://$SRV/a.txt?[1-1000]" >/dev/null
stop_capture

# The capture starts between the first and the second request.
client --local-port 40008 --rate 1/s http://$SRV/a.txt http://$SRV/b.txt http://$SRV/c.txt >/dev/null &
A=$!
sleep 0.1
capture "$OUT/flows_midstream.pcap"
wait $A
stop_capture
