#!/usr/bin/env bash
# The maker's server against nginx, side by side in one run, with wrk on loopback:
# brisklet-server answering /PHP/ZXRS.php (a one-byte body) and /AI.txt, nginx serving the same
# bytes as static files. Each row runs DURATION seconds (default 5) at 1 and at 64 connections;
# then the same 1-connection run while SLOW (default 1000) slow clients hold connections open
# and send their heads one byte a second. Prints requests/s, p99, the ratio to nginx and
# brisklet-server's resident memory before and after.
#   bash bench/server.sh [build-dir]     (a Release build with brisklet-server)
#   MEMORY_RUN=60 bash bench/server.sh   (also: 64 connections for 60 s on brisklet-server
#                                        alone, its resident memory every 10 s)
#   WORKERS=2 bash bench/server.sh       (threads of brisklet-server = nginx worker processes)
set -euo pipefail
dir=${1:-build-bench}
server="$dir/brisklet-server"
[ -x "$server" ] || { echo "no $server: build the brisklet-server target in $dir (Release)"; exit 1; }
for tool in nginx wrk python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/packages/bench.txt)"; exit 1; }
done
duration=${DURATION:-5}
workers=${WORKERS:-1}
slow=${SLOW:-1000}
ulimit -n 20000 2>/dev/null || true

work=$(mktemp -d)
cleanup() {
  [ -n "${slow_pid:-}" ] && kill "$slow_pid" 2>/dev/null
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
  kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours=$(free_port); theirs=$(free_port)

cat > "$work/server.conf" <<CONF
[server]
listen = 127.0.0.1:$ours
announcement = 欢迎使用
version = V1.8
threads = $workers
max_connections = 8192
CONF
"$server" --config "$work/server.conf" > /dev/null & server_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$ours/AI.txt" && break; sleep 0.1; done

# nginx serves the same bytes as files.
mkdir -p "$work/www/PHP" "$work/tmp"
printf 1 > "$work/www/PHP/ZXRS.php"
curl -sf "http://127.0.0.1:$ours/AI.txt" > "$work/www/AI.txt"
cat > "$work/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/error.log;
worker_rlimit_nofile 20000;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type text/plain;
  server { listen 127.0.0.1:$theirs; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon on;'
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done

rss() { awk '/VmRSS/ { print $2 / 1024 " MB" }' "/proc/$server_pid/status"; }
# wrk's requests/s and p99 in milliseconds: "RPS P99".
measure() {
  wrk -t1 -c"$1" -d"${duration}s" --latency "$2" | awk '
    /Requests\/sec/ { rps = $2 }
    $1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                  p = (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : v }
    END { printf "%.0f %.2f\n", rps, p }'
}
row() {  # title connections path
  read -r n_rps n_p99 < <(measure "$2" "http://127.0.0.1:$theirs$3")
  read -r b_rps b_p99 < <(measure "$2" "http://127.0.0.1:$ours$3")
  printf '| %-34s | %3d | %9d | %7.2f | %9d | %7.2f | %5.2f |\n' "$1" "$2" "$n_rps" "$n_p99" \
    "$b_rps" "$b_p99" "$(awk "BEGIN { print $b_rps / $n_rps }")"
}

echo "brisklet-server resident before: $(rss); $workers thread(s) = nginx worker(s); ${duration} s a row"
echo
echo "| path | conns | nginx req/s | p99 ms | brisklet req/s | p99 ms | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for c in 1 64; do
  row "/PHP/ZXRS.php (1 byte)" "$c" /PHP/ZXRS.php
  row "/AI.txt" "$c" /AI.txt
done

# Slow clients on both servers: each holds SLOW connections sending a head a byte a second
# (a client whose connection is closed at its head deadline reconnects).
cat > "$work/slow.py" <<'PY'
import socket, sys, time
ports, count = [int(p) for p in sys.argv[1].split(",")], int(sys.argv[2])
head = b"GET /AI.txt HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 4000
conns = []
def open_one(port):
    s = socket.socket(); s.setblocking(False)
    try: s.connect(("127.0.0.1", port))
    except BlockingIOError: pass
    return [s, port, 0]
for port in ports:
    conns += [open_one(port) for _ in range(count)]
while True:
    time.sleep(1)
    for c in conns:
        try:
            c[0].send(head[c[2]:c[2] + 1]); c[2] += 1
        except (BlockingIOError, OSError):
            c[0].close(); c[:] = open_one(c[1])
PY
python3 "$work/slow.py" "$ours,$theirs" "$slow" & slow_pid=$!
sleep 2
row "/AI.txt with $slow slow clients each" 1 /AI.txt
kill "$slow_pid"; slow_pid=
echo
echo "brisklet-server resident after: $(rss)"
if [ -n "${MEMORY_RUN:-}" ]; then
  wrk -t1 -c64 -d"${MEMORY_RUN}s" "http://127.0.0.1:$ours/PHP/ZXRS.php" > "$work/wrk.txt" & wrk_pid=$!
  samples=""
  while kill -0 "$wrk_pid" 2>/dev/null; do samples="$samples $(rss | cut -d' ' -f1)"; sleep 10; done
  echo "resident MB every 10 s over ${MEMORY_RUN} s at 64 connections:$samples"
  grep 'Requests/sec' "$work/wrk.txt"
fi
