#!/usr/bin/env bash
# Two brisklet-server instances on one real redis-server (its own port and data folder): the
# online count is the same on both for clients on different loopback addresses, a picture made
# on one is served by the other, and Redis stopped and started again mid-run gives 503 on the
# paths that need it (one log line), the other paths answering, then answers again.
# Usage: fleet_test.sh BRISKLET_SERVER
set -euo pipefail
server=$1
command -v redis-server >/dev/null && command -v redis-cli >/dev/null ||
  { echo "redis-server is not installed: bash scripts/install-deps.sh test"; exit 1; }
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}" ${redis_pid:-}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
fail() { echo "FAIL: $*"; for f in "$dir"/log.*; do echo "== $f"; cat "$f"; done; exit 1; }

rport=$(free_port)
mkdir -p "$dir/redis"
start_redis() {
  redis-server --port "$rport" --bind 127.0.0.1 --dir "$dir/redis" --save '' --appendonly no \
    --logfile "$dir/redis.log" & redis_pid=$!
  for _ in $(seq 100); do redis-cli -p "$rport" ping 2>/dev/null | grep -q PONG && return; sleep 0.05; done
  fail "redis-server did not start"
}
stop_redis() { kill "$redis_pid"; wait "$redis_pid" 2>/dev/null || true; redis_pid=; }
start_redis

declare -A port
for name in a b; do
  port[$name]=$(free_port)
  cat > "$dir/conf.$name" <<CONF
[server]
listen = 127.0.0.1:${port[$name]}
version = V1.8
store = redis://127.0.0.1:$rport/3
picture_ttl = 60
CONF
  "$server" --config "$dir/conf.$name" > "$dir/log.$name" 2>&1 & pids+=($!)
done
for name in a b; do
  for _ in $(seq 100); do curl -s --interface 127.0.0.2 -o /dev/null "http://127.0.0.1:${port[$name]}/AI.txt" && break; sleep 0.05; done
done
# ask INSTANCE FROM PATH [curl options]: the body; the status in $dir/status.
ask() {
  local name=$1 from=$2 path=$3; shift 3
  curl -s --interface "$from" -o "$dir/body" -w '%{http_code}' "$@" \
    "http://127.0.0.1:${port[$name]}$path" > "$dir/status" || true
  cat "$dir/body" 2>/dev/null || true
}
status() { cat "$dir/status"; }

# Presence: clients on four addresses, spread over both instances.
ask a 127.0.0.2 /AI.txt > /dev/null
ask b 127.0.0.3 /AI.txt > /dev/null
ask a 127.0.0.4 /AI.txt > /dev/null
ask b 127.0.0.4 /AI.txt > /dev/null
# The count covers the 10-second buckets before the current one: once the instances have added
# what they saw (every 250 ms), wait for the next bucket.
sleep 0.3
python3 -c 'import time; time.sleep(10.3 - time.time() % 10)'
count_a=$(ask a 127.0.0.5 /PHP/ZXRS.php)
count_b=$(ask b 127.0.0.5 /PHP/ZXRS.php)
[ "$count_a" = 3 ] && [ "$count_b" = 3 ] || fail "online counts $count_a and $count_b, expected 3 on both"

# A code made on a, its page and picture served by b.
made=$(ask a 127.0.0.2 /Apis/QrCode/saveStatic --data 'url=http%3A%2F%2Fexample.com%2Ffile.zip&size=200')
[ "$(status)" = 200 ] || fail "saveStatic on a: $(status) $made"
id=$(sed -n 's/.*"info":"id=\([0-9a-f]*\)".*/\1/p' <<< "$made")
[ ${#id} -eq 32 ] || fail "id of $made"
page=$(ask b 127.0.0.3 "/url?id=$id")
[ "$(status)" = 200 ] && [[ "$page" == *"/qr/$id.png"* ]] || fail "page on b: $(status) $page"
ask b 127.0.0.3 "/qr/$id.png" > /dev/null
[ "$(status)" = 200 ] || fail "picture on b: $(status)"
cp "$dir/body" "$dir/from-b.png"
ask a 127.0.0.2 "/qr/$id.png" > /dev/null
cmp -s "$dir/body" "$dir/from-b.png" || fail "the picture differs between a and b"

# Redis goes away: 503 where it is needed, the announcement still answers, one log line.
stop_redis
for _ in 1 2 3; do
  ask a 127.0.0.2 /PHP/ZXRS.php > /dev/null; [ "$(status)" = 503 ] || fail "count without Redis: $(status)"
  ask b 127.0.0.3 "/qr/$id.png" > /dev/null; [ "$(status)" = 503 ] || fail "picture without Redis: $(status)"
  ask b 127.0.0.3 /Apis/QrCode/saveStatic --data 'url=x' > /dev/null
  [ "$(status)" = 503 ] || fail "saveStatic without Redis: $(status)"
  ask a 127.0.0.2 /AI.txt > /dev/null; [ "$(status)" = 200 ] || fail "announcement without Redis: $(status)"
done
[ "$(grep -c 'unavailable' "$dir/log.a")" -eq 1 ] || fail "not one 'unavailable' line in a's log"

# Redis is back (empty: it keeps nothing on disk): both instances answer again.
start_redis
sleep 1.2  # an instance tries again at most once a second
for name in a b; do
  ask $name 127.0.0.6 /PHP/ZXRS.php > /dev/null
  [ "$(status)" = 200 ] || fail "count on $name after Redis came back: $(status)"
done
made=$(ask b 127.0.0.3 /Apis/QrCode/saveStatic --data 'url=again')
id=$(sed -n 's/.*"info":"id=\([0-9a-f]*\)".*/\1/p' <<< "$made")
ask a 127.0.0.2 "/qr/$id.png" > /dev/null
[ "$(status)" = 200 ] || fail "picture made on b after the restart, on a: $(status)"
grep -q 'is back' "$dir/log.a" || fail "no 'is back' line in a's log"
echo ok
