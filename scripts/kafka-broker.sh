#!/usr/bin/env bash
# A single-node Apache Kafka broker on 127.0.0.1 for the integration tests.
#
#   scripts/kafka-broker.sh start   fetch Kafka (Maven) if needed, make fresh
#                                   certificates, users and data, start the
#                                   broker, wait until every listener answers
#   scripts/kafka-broker.sh stop    end the broker started by `start` (by PID)
#   scripts/kafka-broker.sh status  exit 0 when the broker is running
#
# Listeners (port base QUARLIN_KAFKA_PORT_BASE, default 19092):
#   base+0 PLAINTEXT, base+1 SASL_PLAINTEXT, base+2 SSL (client certificate
#   required), base+3 SASL_SSL, base+4 the KRaft controller.
# SASL mechanisms PLAIN and SCRAM-SHA-512 on both SASL listeners, one user
# each, with passwords drawn at random at every start.
#
# State (data, certificates, logs, PID, env file) lives in QUARLIN_KAFKA_DIR
# (default <repo>/.kafka, git-ignored). `start` writes <state>/env with
# KEY=VALUE lines the tests read (addresses, PEM paths, users, passwords);
# scripts/test.sh exports them.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
STATE=${QUARLIN_KAFKA_DIR:-$ROOT/.kafka}
BASE=${QUARLIN_KAFKA_PORT_BASE:-19092}
LIBS=${QUARLIN_KAFKA_LIBS:-$ROOT/scripts/kafka/libs}
START_TIMEOUT=${QUARLIN_KAFKA_START_TIMEOUT:-120}
HOST=127.0.0.1

P_PLAIN=$((BASE)); P_SASL=$((BASE + 1)); P_SSL=$((BASE + 2)); P_SASL_SSL=$((BASE + 3))
P_CONTROLLER=$((BASE + 4))
PIDFILE=$STATE/broker.pid
case "$STATE" in
  "" | /) echo "kafka-broker: refusing state directory '$STATE'" >&2; exit 2 ;;
esac

log() { echo "kafka-broker: $*" >&2; }

# The broker's PID when it is running; a PID file left over from a broker that
# is gone (its PID perhaps reused since) does not count.
running_pid() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid=$(cat "$PIDFILE")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'kafka\.Kafka' || return 1
  echo "$pid"
}

fetch_kafka() {
  if [ -f "$LIBS/.complete" ]; then return 0; fi
  log "fetching Kafka and its dependencies with Maven into $LIBS"
  rm -rf "$LIBS"
  mvn -B -q -f "$ROOT/scripts/kafka/pom.xml" dependency:copy-dependencies \
    -DoutputDirectory="$LIBS" >&2
  ls "$LIBS"/kafka_2.13-*.jar >/dev/null
  touch "$LIBS/.complete"
}

make_certs() {
  local d=$STATE/certs
  mkdir -p "$d"
  (
    cd "$d"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quarlin test CA" \
      -keyout ca.key -out ca.pem 2>/dev/null
    # A CA that signed nothing: a client trusting only it must fail the handshake.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quarlin other CA" \
      -keyout other-ca.key -out other-ca.pem 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >broker.ext
    printf 'extendedKeyUsage=clientAuth\n' >client.ext
    for who in broker client; do
      openssl req -newkey rsa:2048 -nodes -subj "/CN=quarlin-$who" \
        -keyout "$who.key" -out "$who.csr" 2>/dev/null
      openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -days 2 -extfile "$who.ext" -out "$who.pem" 2>/dev/null
    done
    # Kafka's PEM key store: the unencrypted PKCS#8 key followed by the chain.
    cat broker.key broker.pem ca.pem >broker-keystore.pem
    chmod 600 ./*.key broker-keystore.pem
  )
}

write_config() {
  local plainUser=$1 plainPassword=$2
  local jaasPlain="org.apache.kafka.common.security.plain.PlainLoginModule required user_${plainUser}=\"${plainPassword}\";"
  local jaasScram="org.apache.kafka.common.security.scram.ScramLoginModule required;"
  cat >"$STATE/server.properties" <<EOF
process.roles=broker,controller
node.id=1
controller.quorum.voters=1@$HOST:$P_CONTROLLER
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://$HOST:$P_PLAIN,SASL_PLAINTEXT://$HOST:$P_SASL,SSL://$HOST:$P_SSL,SASL_SSL://$HOST:$P_SASL_SSL,CONTROLLER://$HOST:$P_CONTROLLER
advertised.listeners=PLAINTEXT://$HOST:$P_PLAIN,SASL_PLAINTEXT://$HOST:$P_SASL,SSL://$HOST:$P_SSL,SASL_SSL://$HOST:$P_SASL_SSL
listener.security.protocol.map=PLAINTEXT:PLAINTEXT,SASL_PLAINTEXT:SASL_PLAINTEXT,SSL:SSL,SASL_SSL:SASL_SSL,CONTROLLER:PLAINTEXT
inter.broker.listener.name=PLAINTEXT
log.dirs=$STATE/data
num.partitions=1
auto.create.topics.enable=true
offsets.topic.replication.factor=1
transaction.state.log.replication.factor=1
transaction.state.log.min.isr=1
share.coordinator.state.topic.replication.factor=1
share.coordinator.state.topic.min.isr=1
group.initial.rebalance.delay.ms=0

sasl.enabled.mechanisms=PLAIN,SCRAM-SHA-512
listener.name.sasl_plaintext.plain.sasl.jaas.config=$jaasPlain
listener.name.sasl_ssl.plain.sasl.jaas.config=$jaasPlain
listener.name.sasl_plaintext.scram-sha-512.sasl.jaas.config=$jaasScram
listener.name.sasl_ssl.scram-sha-512.sasl.jaas.config=$jaasScram

ssl.keystore.type=PEM
ssl.keystore.location=$STATE/certs/broker-keystore.pem
ssl.truststore.type=PEM
ssl.truststore.location=$STATE/certs/ca.pem
listener.name.ssl.ssl.client.auth=required
listener.name.sasl_ssl.ssl.client.auth=none
EOF
  chmod 600 "$STATE/server.properties"
  cat >"$STATE/log4j2.properties" <<EOF
status=warn
appender.file.type=File
appender.file.name=file
appender.file.fileName=$STATE/broker.log
appender.file.layout.type=PatternLayout
appender.file.layout.pattern=[%d] %p %m (%c)%n
rootLogger.level=INFO
rootLogger.appenderRef.file.ref=file
logger.kafka.name=org.apache.kafka
logger.kafka.level=WARN
logger.state.name=state.change.logger
logger.state.level=WARN
EOF
}

# A small heap and the quick JIT tier: the test broker starts in seconds.
JAVA=(java -Xms256m -Xmx768m -XX:+UseSerialGC -XX:TieredStopAtLevel=1
      -Djava.awt.headless=true -Dlog4j2.configurationFile="$STATE/log4j2.properties"
      -cp "$LIBS/*")
java_cmd() { "${JAVA[@]}" "$@"; }

answers() {
  # Metadata through every listener, each with its own security settings.
  # SASL is checked with PLAIN: Debian's librdkafka 2.0.2 (kcat and the
  # product) repeats the client nonce in its SCRAM client-final message,
  # which this broker refuses (it wants exactly its own nonce back), while
  # Kafka's own Java client authenticates with the same SCRAM user.
  local env=$STATE/env
  # shellcheck disable=SC1090
  . "$env"
  local ssl=(-X security.protocol=ssl -X ssl.ca.location="$QUARLIN_KAFKA_CA"
             -X ssl.certificate.location="$QUARLIN_KAFKA_CLIENT_CERT"
             -X ssl.key.location="$QUARLIN_KAFKA_CLIENT_KEY")
  kcat -L -m 3 -b "$QUARLIN_KAFKA_PLAINTEXT" >/dev/null 2>&1 &&
  kcat -L -m 3 -b "$QUARLIN_KAFKA_SASL_PLAINTEXT" -X security.protocol=sasl_plaintext \
    -X sasl.mechanism=PLAIN -X sasl.username="$QUARLIN_KAFKA_PLAIN_USER" \
    -X sasl.password="$QUARLIN_KAFKA_PLAIN_PASSWORD" >/dev/null 2>&1 &&
  kcat -L -m 3 -b "$QUARLIN_KAFKA_SSL" "${ssl[@]}" >/dev/null 2>&1 &&
  kcat -L -m 3 -b "$QUARLIN_KAFKA_SASL_SSL" -X security.protocol=sasl_ssl \
    -X ssl.ca.location="$QUARLIN_KAFKA_CA" -X sasl.mechanism=PLAIN \
    -X sasl.username="$QUARLIN_KAFKA_PLAIN_USER" \
    -X sasl.password="$QUARLIN_KAFKA_PLAIN_PASSWORD" >/dev/null 2>&1
}

do_stop() {
  local pid
  if ! pid=$(running_pid); then
    rm -f "$PIDFILE"
    log "not running"
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    log "broker $pid did not stop in 30 s; killing it"
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$PIDFILE"
  log "stopped (pid $pid)"
}

do_start() {
  command -v java >/dev/null || { log "java not found (run scripts/install-deps.sh)"; exit 1; }
  command -v kcat >/dev/null || { log "kcat not found (run scripts/install-deps.sh)"; exit 1; }
  if running_pid >/dev/null; then do_stop; fi
  fetch_kafka

  rm -rf "$STATE/data" "$STATE/certs" "$STATE/env" "$STATE/broker.log" "$STATE/broker.out"
  mkdir -p "$STATE"
  chmod 700 "$STATE"
  make_certs

  local plainUser=alice scramUser=bob plainPassword scramPassword
  plainPassword=$(openssl rand -hex 16)
  scramPassword=$(openssl rand -hex 16)
  write_config "$plainUser" "$plainPassword"

  local clusterId
  clusterId=$(java_cmd kafka.tools.StorageTool random-uuid)
  java_cmd kafka.tools.StorageTool format -t "$clusterId" -c "$STATE/server.properties" \
    --add-scram "SCRAM-SHA-512=[name=$scramUser,password=$scramPassword]" \
    >"$STATE/format.log" 2>&1 || { log "format failed:"; cat "$STATE/format.log" >&2; exit 1; }

  umask 077
  cat >"$STATE/env" <<EOF
QUARLIN_KAFKA_PLAINTEXT=$HOST:$P_PLAIN
QUARLIN_KAFKA_SASL_PLAINTEXT=$HOST:$P_SASL
QUARLIN_KAFKA_SSL=$HOST:$P_SSL
QUARLIN_KAFKA_SASL_SSL=$HOST:$P_SASL_SSL
QUARLIN_KAFKA_CA=$STATE/certs/ca.pem
QUARLIN_KAFKA_OTHER_CA=$STATE/certs/other-ca.pem
QUARLIN_KAFKA_CLIENT_CERT=$STATE/certs/client.pem
QUARLIN_KAFKA_CLIENT_KEY=$STATE/certs/client.key
QUARLIN_KAFKA_PLAIN_USER=$plainUser
QUARLIN_KAFKA_PLAIN_PASSWORD=$plainPassword
QUARLIN_KAFKA_SCRAM_USER=$scramUser
QUARLIN_KAFKA_SCRAM_PASSWORD=$scramPassword
EOF

  # setsid: the broker outlives this script and is not hit by the caller's
  # terminal signals; it is stopped by PID only.
  setsid "${JAVA[@]}" kafka.Kafka "$STATE/server.properties" \
    >"$STATE/broker.out" 2>&1 </dev/null &
  echo $! >"$PIDFILE"
  local pid
  pid=$(cat "$PIDFILE")

  local deadline=$((SECONDS + START_TIMEOUT))
  until answers; do
    if ! kill -0 "$pid" 2>/dev/null; then
      log "broker exited during start; last lines of its output:"
      tail -n 30 "$STATE/broker.out" "$STATE/broker.log" >&2 2>/dev/null || true
      rm -f "$PIDFILE"
      exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      log "broker did not answer within $START_TIMEOUT s"
      tail -n 30 "$STATE/broker.out" "$STATE/broker.log" >&2 2>/dev/null || true
      do_stop
      exit 1
    fi
    sleep 0.5
  done
  log "running (pid $pid), env file $STATE/env"
  echo "PLAINTEXT $HOST:$P_PLAIN"
  echo "SASL_PLAINTEXT $HOST:$P_SASL"
  echo "SSL $HOST:$P_SSL"
  echo "SASL_SSL $HOST:$P_SASL_SSL"
}

case "${1:-}" in
  start) do_start ;;
  stop) do_stop ;;
  status) running_pid >/dev/null ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
