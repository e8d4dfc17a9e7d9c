#!/usr/bin/env bash
# brisklet-server as deployed: a config file, one log line per request, a clean stop on SIGTERM,
# and a refused configuration. Usage: standalone_test.sh BRISKLET_SERVER
set -euo pipefail
server=$1
dir=$(mktemp -d); trap 'rm -rf "$dir"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$dir/conf" <<CONF
[server]
listen = 127.0.0.1:$port
announcement = 你好
version = V1.9
support_contact = 10001
update_file = $dir/Brisklet.exe
CONF
printf 'new build' > "$dir/Brisklet.exe"
"$server" --config "$dir/conf" > "$dir/log" 2>&1 & pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/AI.txt" && break; sleep 0.1; done
body=$(curl -s "http://127.0.0.1:$port/AI.txt" | iconv -f GBK -t UTF-8)
[[ "$body" == *"公告栏【你好】"* && "$body" == *"版本号【V1.9】"* ]] || { echo "bad /AI.txt: $body"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$port/Brisklet.exe")" = "new build" ] || { echo "bad update"; exit 1; }
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/url?id=nothing")" = 400 ] || exit 1
# SIGTERM ends it within 2 s even while 50 clients hold connections with half a head.
python3 - "$port" <<'PY' &
import socket, sys, time
held = []
for _ in range(50):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET /AI.txt HTTP/1.1\r\nHost: x\r\nX-Slow: a")
    held.append(s)
time.sleep(30)
PY
slow=$!
sleep 1
start=$(date +%s%N)
kill -TERM "$pid"; wait "$pid"; status=$?; pid=
took=$(( ($(date +%s%N) - start) / 1000000 ))
kill "$slow" 2>/dev/null || true
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
[ "$took" -lt 2000 ] || { echo "SIGTERM took $took ms"; exit 1; }
grep -q "^listening on http://127.0.0.1:$port$" "$dir/log" || { cat "$dir/log"; exit 1; }
[ "$(grep -c ' GET /AI.txt 200 ' "$dir/log")" -ge 2 ] || { cat "$dir/log"; exit 1; }
grep -q ' GET /url?id=nothing 400 ' "$dir/log" || { cat "$dir/log"; exit 1; }
# A configuration it cannot serve is refused with status 1 and a reason.
printf '[server]\nlisten = 127.0.0.1:%s\n' "$port" > "$dir/bad"
if "$server" --config "$dir/bad" 2> "$dir/err"; then echo "bad config accepted"; exit 1; fi
grep -q "version" "$dir/err" || { cat "$dir/err"; exit 1; }
echo ok
