#!/usr/bin/env bash
# Replay benchmark of the whole capture pipeline (run by hand as root; not
# part of the test command):
#
#   bash bench/replay/replay_bench.sh
#
# A capture of 1024 keep-alive HTTP exchanges on 64 connections
# (tests/data/replay_keepalive.pcap, made by gen_replay_fixture.sh) is copied
# with fresh client ports as often as a step needs and sent with tcpreplay
# from a network namespace into a single-queue veth (TSO/GSO/checksum offload
# off on the sending end); quarlin captures the other end, in the root
# namespace, with --kafka-server= (no producer; records are still counted).
# For each attach mode, worker count and rate step, quarlin is started, the
# step is replayed, quarlin gets SIGINT and its statistics block is read:
# kernel counters (Total, Redirected, Bad redirect), the AF_XDP receive
# figures, the queue drops, the packets the workers parsed and "Results: N"
# against the exchanges sent. A step passes only with no loss anywhere; the
# first step that loses ends that worker count. The table gives, per mode and
# worker count, the highest rate without loss, in frames/s and exchanges/s
# (the rates tcpreplay reports it reached, not the requested ones).
#
# Settings (environment):
#   BUILD_DIR          build directory of quarlin (default build-replay; built
#                      when the binary is missing)
#   REPLAY_MODES       "skb driver"
#   REPLAY_WORKERS     "1 2 4"
#   REPLAY_RATES       frames/s steps, "max" = tcpreplay --topspeed
#   REPLAY_SECONDS     replay time of one step (default 2)
#   REPLAY_MAX_COPIES  bound on the copies of the capture per step (400 =
#                      1,024,000 frames, 409,600 exchanges)
#   REPLAY_SENDERS     tcpreplay processes sending at once, each its own
#                      connections and 1/SENDERS of the rate (default 3: one
#                      tcpreplay tops out near 400,000 frames/s here)
#   REPLAY_PIN         1 (default): the senders run on the last SENDERS CPUs
#                      and quarlin on the others, so a busy-waiting
#                      tcpreplay never takes a worker's CPU; 0: no pinning
#   REPLAY_NICE        nice value of quarlin and the senders (default -10, so
#                      other work on the machine takes their CPUs less often)
#   REPLAY_TRIES       runs of a step before it counts as a loss (default 2:
#                      one descheduled worker on a busy machine can fill its
#                      queue once)
#   REPLAY_DRAIN       seconds between the end of the replay and SIGINT (2)
#   REPLAY_KEEP_LOGS   a directory to keep every step's logs in
#   REPLAY_PERF        a directory: perf record -g of quarlin during each
#                      step's replay (perf-<mode>-w<workers>-<rate>.data)
#
# Besides the verdict, each step's line gives the CPU time of quarlin's
# threads (from /proc, user + system, 10 ms ticks): cap_us is the capture
# thread's time per frame sent (replay and drain), cap_busy its share of the
# replay's wall time, wrk_busy the same for the average worker (an idle
# worker's polling counts as busy), wrk_wait the average worker's time spent
# runnable but waiting for a CPU, as a share of the replay's wall time (high
# on a busy machine: then the machine, not quarlin, sets the limit). A capture thread near cap_busy=1.0 is the
# limit; 1 / cap_us is its own ceiling in frames per microsecond.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build-replay}
BIN=$BUILD/src/main/quarlin
PCAP=$ROOT/tests/data/replay_keepalive.pcap
HERE=$ROOT/bench/replay
MODES=${REPLAY_MODES:-skb driver}
WORKERS=${REPLAY_WORKERS:-1 2 4}
RATES=${REPLAY_RATES:-50000 100000 150000 200000 250000 300000 400000 500000 600000 max}
STEP_SECONDS=${REPLAY_SECONDS:-2}
MAX_COPIES=${REPLAY_MAX_COPIES:-400}
SENDERS=${REPLAY_SENDERS:-3}
DRAIN=${REPLAY_DRAIN:-2}
PIN=${REPLAY_PIN:-1}
NICE=${REPLAY_NICE:--10}
TRIES=${REPLAY_TRIES:-2}

[ "$(id -u)" -eq 0 ] || { echo "replay_bench.sh: run as root (XDP program, namespaces)" >&2; exit 1; }
for tool in tcpreplay ip ethtool python3; do
  command -v "$tool" >/dev/null || { echo "replay_bench.sh: $tool is missing" >&2; exit 1; }
done
if [ ! -x "$BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target quarlin
fi

CPUS=$(nproc)
QUARLIN_CPUS=() SENDER_CPU=()
[ "$PIN" = 1 ] || QUARLIN_CPUS=(nice -n "$NICE")
if [ "$PIN" = 1 ]; then
  [ "$CPUS" -ge $(( SENDERS + 2 )) ] || { echo "replay_bench.sh: $CPUS CPUs are too few to pin $SENDERS senders; REPLAY_PIN=0" >&2; exit 1; }
  QUARLIN_CPUS=(nice -n "$NICE" taskset -c "0-$(( CPUS - SENDERS - 1 ))")
  for i in $(seq 0 $(( SENDERS - 1 ))); do SENDER_CPU[$i]=$(( CPUS - SENDERS + i )); done
fi

ID=$$
NS=qrpl-$ID
TX=qrtx$ID          # sending end, inside $NS
CAP=qrcap$ID        # captured end, root namespace
WORK=$(mktemp -d -t quarlin-replay.XXXXXX)
QPID=""

cleanup() {
  if [ -n "$QPID" ]; then
    kill -INT "$QPID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$QPID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$QPID" 2>/dev/null || true
    wait "$QPID" 2>/dev/null || true
  fi
  ip link del "$CAP" 2>/dev/null || true
  ip netns del "$NS" 2>/dev/null || true
  if [ -n "${REPLAY_KEEP_LOGS:-}" ]; then
    mkdir -p "$REPLAY_KEEP_LOGS"
    cp "$WORK"/*.log "$REPLAY_KEEP_LOGS"/ 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- topology: no addresses at all, nothing routes anywhere -------------------
ip netns add "$NS"
ip link add "$TX" netns "$NS" numtxqueues 1 numrxqueues 1 type veth peer name "$CAP" numtxqueues 1 numrxqueues 1
for dev in "$CAP"; do sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" || true; done
ip netns exec "$NS" sysctl -qw "net.ipv6.conf.$TX.disable_ipv6=1" || true
ip link set "$CAP" mtu 1500 up
ip -n "$NS" link set "$TX" mtu 1500 up
ip -n "$NS" link set lo up
# Wire-sized frames, sent as they are in the file.
ip netns exec "$NS" ethtool -K "$TX" tx off tso off gso off >/dev/null 2>&1 || true
ethtool -K "$CAP" gro off >/dev/null 2>&1 || true

# --- the frames to send -------------------------------------------------------
PER_SENDER=$(( MAX_COPIES / SENDERS ))
[ "$PER_SENDER" -ge 1 ] || { echo "replay_bench.sh: REPLAY_MAX_COPIES below REPLAY_SENDERS" >&2; exit 1; }
for i in $(seq 0 $(( SENDERS - 1 ))); do
  info=$(python3 "$HERE/expand_pcap.py" "$PCAP" "$PER_SENDER" "$WORK/replay-$i.pcap" $(( i * PER_SENDER )))
done
FRAMES=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' <<<"$info")
EXCHANGES=$(sed -n 's/.*exchanges=\([0-9]*\).*/\1/p' <<<"$info")
echo "capture: $FRAMES frames and $EXCHANGES exchanges per copy; $SENDERS senders of up to $PER_SENDER copies each"
echo "veth $CAP (captured) <- $TX in namespace $NS; $CPUS CPUs; kernel $(uname -r)"
[ "$PIN" = 1 ] && echo "quarlin on CPUs 0-$(( CPUS - SENDERS - 1 )), senders on CPUs ${SENDER_CPU[*]}"

stat_of() {  # namespace-or-empty device counter
  if [ -n "$1" ]; then ip netns exec "$1" cat "/sys/class/net/$2/statistics/$3"
  else cat "/sys/class/net/$2/statistics/$3"; fi
}
drops_now() {
  echo $(( $(stat_of "" "$CAP" rx_dropped) + $(stat_of "$NS" "$TX" tx_dropped) ))
}

# One step: mode workers rate -> prints the read_stats line.
step() {
  local mode=$1 workers=$2 rate=$3 copies flags=() pace=()
  # copies: per sender
  if [ "$rate" = max ]; then
    copies=$PER_SENDER
    pace=(--topspeed)
  else
    copies=$(( (rate * STEP_SECONDS + FRAMES * SENDERS - 1) / (FRAMES * SENDERS) ))
    [ "$copies" -ge 1 ] || copies=1
    [ "$copies" -le "$PER_SENDER" ] || copies=$PER_SENDER
    pace=(--pps=$(( (rate + SENDERS - 1) / SENDERS )))
  fi
  [ "$mode" = skb ] && flags=(--xdp-skb-mode)
  local tag="$mode-w$workers-$rate"
  local qlog=$WORK/quarlin-$tag.log tlog=$WORK/tcpreplay-$tag.log
  "${QUARLIN_CPUS[@]}" "$BIN" "${flags[@]}" --kafka-server= --workers="$workers" "$CAP" >"$qlog" 2>&1 &
  QPID=$!
  local started=0
  for _ in $(seq 150); do
    grep -q "Starting sniffer." "$qlog" && { started=1; break; }
    kill -0 "$QPID" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$started" = 0 ]; then
    echo "quarlin did not start ($tag):" >&2; cat "$qlog" >&2
    kill -KILL "$QPID" 2>/dev/null || true; wait "$QPID" 2>/dev/null || true; QPID=""
    echo "verdict=loss:quarlin-did-not-start pps=0"
    return
  fi
  sleep 0.5
  local before after perfpid=""
  before=$(drops_now)
  if [ -n "${REPLAY_PERF:-}" ]; then
    mkdir -p "$REPLAY_PERF"
    perf record -q -g -p "$QPID" -o "$REPLAY_PERF/perf-$tag.data" >/dev/null 2>&1 &
    perfpid=$!
    sleep 0.2
  fi
  local cpu0 t0
  cpu0=$(thread_cpu "$QPID"); t0=$(date +%s%N)
  local senders=() i
  for i in $(seq 0 $(( SENDERS - 1 ))); do
    local pin=()
    if [ "$PIN" = 1 ]; then pin=(nice -n "$NICE" taskset -c "${SENDER_CPU[$i]}"); else pin=(nice -n "$NICE"); fi
    "${pin[@]}" ip netns exec "$NS" tcpreplay -i "$TX" --preload-pcap --limit=$(( copies * FRAMES )) "${pace[@]}" \
      "$WORK/replay-$i.pcap" >"$tlog.$i" 2>&1 &
    senders+=($!)
  done
  wait "${senders[@]}" || true
  local cpu1 t1 cpu2
  cpu1=$(thread_cpu "$QPID"); t1=$(date +%s%N)
  cat "$tlog".* >"$tlog"; rm -f "$tlog".*
  sleep "$DRAIN"
  cpu2=$(thread_cpu "$QPID")
  if [ -n "$perfpid" ]; then kill -INT "$perfpid" 2>/dev/null || true; wait "$perfpid" 2>/dev/null || true; fi
  after=$(drops_now)
  kill -INT "$QPID"
  local rc=0
  for _ in $(seq 300); do kill -0 "$QPID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$QPID" 2>/dev/null; then
    echo "quarlin did not stop within 30 s of SIGINT ($tag)" >&2
    kill -KILL "$QPID" 2>/dev/null || true
  fi
  wait "$QPID" || rc=$?
  QPID=""
  [ "$rc" = 0 ] || echo "quarlin exit status $rc ($tag)" >&2
  python3 "$HERE/read_stats.py" "$qlog" "$tlog" $(( SENDERS * copies * FRAMES )) $(( SENDERS * copies * EXCHANGES )) \
    $(( after - before )) "$cpu0" "$cpu1" "$cpu2" $(( (t1 - t0) / 1000 )) "$workers"
}

# CPU ticks (user + system) of quarlin's capture thread (the main thread)
# and of its worker threads together, then the workers' time waiting for a
# CPU while runnable (schedstat, microseconds): "capture,workers,waited".
thread_cpu() {
  local pid=$1 cap=0 wrk=0 waited=0 t name ticks
  for t in /proc/"$pid"/task/*; do
    name=$(cat "$t/comm" 2>/dev/null) || continue
    ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null) || continue
    if [ "${t##*/}" = "$pid" ]; then cap=$ticks
    elif [[ $name == worker* ]]; then
      wrk=$(( wrk + ticks ))
      waited=$(( waited + $(awk '{ print int($2 / 1000) }' "$t/schedstat" 2>/dev/null || echo 0) ))
    fi
  done
  echo "$cap,$wrk,$waited"
}

field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

declare -A BEST_PPS BEST_XPS BEST_STEP LIMIT
start=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for mode in $MODES; do
  for w in $WORKERS; do
    BEST_PPS[$mode-$w]=0; BEST_XPS[$mode-$w]=0; BEST_STEP[$mode-$w]=-
    LIMIT[$mode-$w]="none: the senders limit (no loss up to the last step)"
    for rate in $RATES; do
      for try in $(seq "$TRIES"); do
        line=$(step "$mode" "$w" "$rate")
        verdict=$(field verdict "$line")
        pps=$(field pps "$line")
        printf '%-6s w=%d step=%-7s try=%d %s\n' "$mode" "$w" "$rate" "$try" "$line"
        [ "$verdict" != ok ] || break
      done
      if [ "$verdict" = ok ]; then
        # A paced step can reach less than the step below it did.
        [ "$pps" -gt "${BEST_PPS[$mode-$w]}" ] || continue
        BEST_PPS[$mode-$w]=$pps
        BEST_XPS[$mode-$w]=$(( pps * EXCHANGES / FRAMES ))
        BEST_STEP[$mode-$w]=$rate
      else
        LIMIT[$mode-$w]="at step $rate (${pps} frames/s reached): ${verdict#loss:}"
        break
      fi
    done
  done
done

echo
echo "Highest rate with no loss (kernel counters, AF_XDP ring, queues, records = exchanges);"
echo "rates as tcpreplay reported them; a step passes when one of its $TRIES runs loses nothing."
echo "$(( $(date +%s) - start )) s in all; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-8s %-9s %-13s %-14s %s\n' mode workers step frames/s exchanges/s "first loss"
for mode in $MODES; do
  for w in $WORKERS; do
    printf '%-7s %-8s %-9s %-13s %-14s %s\n' "$mode" "$w" "${BEST_STEP[$mode-$w]}" "${BEST_PPS[$mode-$w]}" \
      "${BEST_XPS[$mode-$w]}" "${LIMIT[$mode-$w]}"
  done
done
