#!/usr/bin/env bash
# Makes the capture of bench/pcap_pipeline and bench/compare.sh: real HTTP
# traffic between two network namespaces made here (removed on exit), about
# 500,000 frames by default. The server namespace runs Debian's nginx on port
# 80 with 24 static files of 200 B to 20 KiB (JSON, plain text, HTML with
# some UTF-8) and a POST endpoint that answers 201; wrk runs in the client
# namespace in three passes, one after another:
#   keep-alive    HTTP/1.1, 32 connections, nginx closes each after 200
#                 requests; GETs of random files and POSTs of 200 B to 4 KiB
#   close         HTTP/1.1 with "Connection: close", 8 connections
#   http/1.0      HTTP/1.0 requests without keep-alive, 8 connections
# Each pass sends its share of the exchanges (70 %, 15 %, 15 %), 1 ms apart on
# each connection so that tcpdump keeps up. Captured on the server's
# interface with offloads off, so every frame is wire-sized.
#
# Usage: bench/make_capture.sh [output file [exchanges]]
#   default output /var/tmp/quarlin-bench/http_mix.pcap (several hundred MB:
#   keep it out of the repository), default 60000 exchanges.
# Needs root, ip, ethtool, tcpdump, nginx and wrk (scripts/install-deps.sh).
# Creates namespaces: run it under the namespace lock, as the netns tests:
#   flock /tmp/quarlin-netns.lock bench/make_capture.sh
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../tests/data/netns_lib.sh"
OUT=$(realpath -m "${1:-/var/tmp/quarlin-bench/http_mix.pcap}")
EXCHANGES=${2:-60000}
case $EXCHANGES in '' | *[!0-9]*) echo "exchanges must be a number" >&2; exit 2 ;; esac
mkdir -p "$(dirname "$OUT")"
for tool in ip ethtool tcpdump nginx wrk; do
  command -v "$tool" >/dev/null || { echo "make_capture: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

ID=$$
NS_S=qbcap-s-$ID
NS_C=qbcap-c-$ID
IF_S=qbs$ID
IF_C=qbc$ID
SRV=10.205.0.1
CLI=10.205.0.2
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

netns_veth_pair "$NS_S" "$IF_S" "$SRV/24" "$NS_C" "$IF_C" "$CLI/24"

# --- content ------------------------------------------------------------------
chmod 755 "$WORK"
mkdir -p "$WORK/www"
python3 - "$WORK/www" <<'PY'
import json, os, sys
root = sys.argv[1]
sizes = [round(200 * (20480 / 200) ** (i / 23)) for i in range(24)]
line = {"json": json.dumps({"id": 1234, "name": "caf\u00e9 order", "items": [1, 2, 3],
                             "note": "plain text"}, ensure_ascii=False) + "\n",
        "txt": "The quick brown fox jumps over the lazy dog. 0123456789\n",
        "html": "<p>Gr\u00fc\u00dfe aus K\u00f6ln \u2013 <b>bold</b> &amp; plain</p>\n"}
kinds = ["json", "txt", "html"]
for i, size in enumerate(sizes):
    kind = kinds[i % 3]
    data = (line[kind] * (size // len(line[kind].encode()) + 1)).encode()[:size]
    data = data.decode("utf-8", "ignore").encode()  # no cut character at the end
    with open(os.path.join(root, "f%02d.%s" % (i, kind)), "wb") as f:
        f.write(data)
PY
touch -d '2026-01-02 03:04:05 UTC' "$WORK/www/"*
chmod 644 "$WORK/www/"*
chmod 755 "$WORK/www"
FILES=$(cd "$WORK/www" && ls | sed 's|^|"/|; s|$|"|' | paste -sd, -)

cat >"$WORK/nginx.conf" <<NGINX
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server_tokens off;
  keepalive_timeout 30;
  keepalive_requests 200;
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fastcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  types { application/json json; text/plain txt; text/html html; }
  charset utf-8;
  charset_types application/json text/plain;
  server {
    listen $SRV:80;
    root $WORK/www;
    location = /api/orders {
      default_type application/json;
      return 201 '{"status":"created"}\n';
    }
  }
}
NGINX
ip netns exec "$NS_S" nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do
  ip netns exec "$NS_S" ss -ltn 2>/dev/null | grep -q "$SRV:80 " && break
  sleep 0.1
done

# --- clients ------------------------------------------------------------------
# One script for the three passes; MODE and PER_THREAD come from the
# environment. Each wrk thread stops after its share of responses.
cat >"$WORK/client.lua" <<LUA
local files = {$FILES}
local mode = os.getenv("MODE")
local perThread = tonumber(os.getenv("PER_THREAD"))
local counter = 0
local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(1000 + id)
  done = 0
end

local function body(n)
  local piece = '{"sku":"A-1001","qty":2,"note":"Gr\\195\\188\\195\\159e"}\n'
  local s = string.rep(piece, math.floor(n / #piece) + 1)
  return string.sub(s, 1, n)
end

function request()
  local path = files[math.random(#files)]
  if mode == "http10" then
    return "GET " .. path .. " HTTP/1.0\r\nHost: $SRV\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n\r\n"
  end
  local headers = {["Host"] = "$SRV", ["User-Agent"] = "wrk-bench", ["Accept"] = "*/*"}
  if mode == "close" then headers["Connection"] = "close" end
  if math.random(10) == 1 then
    headers["Content-Type"] = "application/json"
    return wrk.format("POST", "/api/orders", headers, body(math.random(200, 4096)))
  end
  return wrk.format("GET", path, headers)
end

function delay()
  return 1
end

function response(status, headers, body)
  done = done + 1
  if done >= perThread then wrk.thread:stop() end
end
LUA

pass() {  # mode connections threads exchanges
  local mode=$1 conns=$2 threads=$3 count=$4
  local per=$(( (count + threads - 1) / threads ))
  # 1 ms between requests per connection: at most conns*1000 exchanges/s;
  # the duration leaves room for twice the time that needs.
  local secs=$(( count * 2 / (conns * 500) + 5 ))
  MODE=$mode PER_THREAD=$per ip netns exec "$NS_C" \
    wrk -t "$threads" -c "$conns" -d "${secs}s" -s "$WORK/client.lua" "http://$SRV/" |
    sed -n 's/^ *\([0-9]* requests in .*\)/  '"$mode"': \1/p'
}

ip netns exec "$NS_S" tcpdump -i "$IF_S" -s 0 -B 262144 -U -w "$OUT" tcp port 80 \
  2>"$WORK/tcpdump.log" &
TCPDUMP_PID=$!
wait_for_pcap_header "$OUT"

pass keepalive 32 4 $(( EXCHANGES * 70 / 100 ))
pass close 8 4 $(( EXCHANGES * 15 / 100 ))
pass http10 8 4 $(( EXCHANGES * 15 / 100 ))

sleep 1
kill -INT "$TCPDUMP_PID"
wait "$TCPDUMP_PID" 2>/dev/null || true
TCPDUMP_PID=""
grep -E "captured|dropped" "$WORK/tcpdump.log" | sed 's/^/  tcpdump: /'
echo "make_capture: wrote $OUT ($(du -h "$OUT" | cut -f1))"
