#!/usr/bin/env bash
# Measures resources-server against nginx serving the same files, side by side
# in one run: builds Release (-O2) into build-bench/, publishes one installer,
# exports its answer as a static file for nginx, and puts each server under
# the same loads with bench/server_load.cpp:
#
#   - /api latency (median, 99th percentile) while 1000 connections trickle
#     their request head and 200 downloads read 200 KB/s each; server RSS;
#   - 50 parallel downloads of the installer: total throughput;
#   - /api answers per second over 50 kept-alive connections;
#   - install reports per second that resources-server records from 50
#     kept-alive clients while 50 more ask /api (beside nginx's /api alone),
#     and the report database's size after many reports of one release.
#
#   bash bench/server.sh           256 MiB installer
#   bash bench/server.sh --small   16 MiB installer, shorter runs (keeps the script working)
#
# Figures are never pass/fail: the script exits non-zero only when it cannot
# measure. Both servers get two threads (nginx: two workers), a 10 s head
# deadline and an access log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

installer_mib=256
trickling=1000
downloads=200
probes=300
answer_seconds=10
stored_reports=1000000
if [ "${1:-}" = "--small" ]; then
  installer_mib=16
  trickling=100
  downloads=20
  probes=50
  answer_seconds=3
  stored_reports=20000
elif [ $# -gt 0 ]; then
  echo "usage: bash bench/server.sh [--small]" >&2
  exit 2
fi

# shellcheck source=bench/release-build.sh
source "$here/bench/release-build.sh"

# --- build ------------------------------------------------------------------
build=${KORVANE_BENCH_BUILD_DIR:-$here/build-bench}
release_build "$build" "$build/server-bench-build.log" OFF resources-server publish-release korvane_server_load \
  korvane_report_storage
load=$build/bin/korvane_server_load

# --- scratch space, cleaned up whatever happens -------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-server-bench.XXXXXX")
server_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/in" "$work/www" "$work/nginx-temp"

head -c $((installer_mib * 1024 * 1024)) /dev/urandom >"$work/in/setup.exe"
"$build/bin/publish-release" --releases "$work/releases" --sku bench --installer "$work/in/setup.exe" \
  --version 1.0 >/dev/null || fail "publish-release"
# A second release in partial rollout (the reports name 1.0 and 2.0; its rule
# never halts it): its reports go the way of machines and senders.
"$build/bin/publish-release" --releases "$work/releases" --sku bench --installer "$work/in/setup.exe" \
  --version 2.0 --rollout 50 --halt-above off >/dev/null || fail "publish-release"

# --- resources-server ----------------------------------------------------------
"$build/bin/resources-server" --releases "$work/releases" --port 0 --threads 2 --head-deadline 10 \
  --access-log "$work/server-access.log" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/server.out" && break; sleep 0.1; done
url=$(sed -n 's/^resources-server: listening on //p' "$work/server.out")
[ -n "$url" ] || { cat "$work/server.out" >&2; fail "starting resources-server"; }
server_port=${url##*:}
api=/api/resources/soft/bench/windows/latest
curl -sS --fail -o "$work/answer.json" "$url$api" || fail "resources-server does not answer"
permalink=$(sed -n 's/.*"permalink":"\([^"]*\)".*/\1/p' "$work/answer.json")
installer=${permalink#"$url"}
[ -n "$installer" ] && [ "$installer" != "$permalink" ] || fail "no installer address in the answer"

# nginx serves the same answer and the same file at the same paths.
mkdir -p "$work/www$(dirname "$api")" "$work/www$(dirname "$installer")"
cp "$work/answer.json" "$work/www$api"
ln "$work/in/setup.exe" "$work/www$installer" 2>/dev/null || cp "$work/in/setup.exe" "$work/www$installer"
chmod -R a+rX "$work/www"

start_nginx() {
  cat >"$work/nginx.conf" <<EOF
worker_processes 2;
worker_rlimit_nofile 8192;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  sendfile on;
  keepalive_requests 1000000;
  client_header_timeout 10s;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    location /api/resources/ { default_type application/json; }
    location = /api/report { return 204; }
  }
}
EOF
  nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" 2>>"$work/nginx-error.log"
}
for attempt in 1 2 3 4 5; do
  nginx_port=$((20000 + RANDOM % 20000))
  if start_nginx $nginx_port; then
    for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
    nginx_pid=$(cat "$work/nginx.pid" 2>/dev/null || true)
    break
  fi
done
[ -n "$nginx_pid" ] || { cat "$work/nginx-error.log" >&2; fail "starting nginx"; }
cmp -s <(curl -sS --fail "http://127.0.0.1:$nginx_port$api") "$work/answer.json" ||
  fail "nginx does not serve the answer"

# word NAME LINE: the value of NAME=value in LINE.
word() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
# Sum of the resident sizes (KiB) of a process and its children.
rss_kib() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo $total
}
run_latency() {
  local port=$1 pid=$2 line peak=0 rss
  "$load" latency "$port" "$api" "$installer" $trickling $downloads 204800 $probes >"$work/latency.out" &
  local client=$!
  while kill -0 $client 2>/dev/null; do
    rss=$(rss_kib "$pid")
    [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.5
  done
  wait $client || fail "the latency load"
  line=$(cat "$work/latency.out")
  echo "$line rss_kib=$peak"
}

echo "bench: latency under $trickling trickling heads and $downloads slow downloads" >&2
ours_latency=$(run_latency "$server_port" "$server_pid")
nginx_latency=$(run_latency "$nginx_port" "$nginx_pid")
echo "bench: $((50)) parallel downloads of $installer_mib MiB" >&2
ours_throughput=$("$load" throughput "$server_port" "$installer" 50) || fail "the download load"
nginx_throughput=$("$load" throughput "$nginx_port" "$installer" 50) || fail "the download load"
echo "bench: answers per second, 50 kept-alive clients, $answer_seconds s" >&2
ours_answers=$("$load" answers "$server_port" "$api" 50 $answer_seconds) || fail "the answer load"
nginx_answers=$("$load" answers "$nginx_port" "$api" 50 $answer_seconds) || fail "the answer load"

echo "bench: install reports beside /api answers, 50 + 50 kept-alive clients, $answer_seconds s" >&2
report="/api/report?type=soft&sku=bench&code=0&delivery=whole&"
ours_reports=$("$load" reports "$server_port" "$api" "$report" 50 $answer_seconds) || fail "the report load"
nginx_reports=$("$load" reports "$nginx_port" "$api" "$report" 50 $answer_seconds) || fail "the report load"
echo "bench: report storage after $stored_reports reports of one release" >&2
storage=$("$build/bin/korvane_report_storage" "$work/storage" $stored_reports 30) || fail "the report storage"
echo "bench: report storage after $stored_reports machines of one release in partial rollout" >&2
machines=$("$build/bin/korvane_report_storage" "$work/machines" $stored_reports 14 machines) || fail "the report storage"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
met() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == "le") ? v <= t : v >= t; print ok ? "yes" : "no" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

om=$(word median_ms "$ours_latency"); nm=$(word median_ms "$nginx_latency")
op=$(word p99_ms "$ours_latency"); np=$(word p99_ms "$nginx_latency")
orss=$(mb "$(word rss_kib "$ours_latency")"); nrss=$(mb "$(word rss_kib "$nginx_latency")")
ot=$(word mib_s "$ours_throughput"); nt=$(word mib_s "$nginx_throughput")
oa=$(word answers_s "$ours_answers"); na=$(word answers_s "$nginx_answers")
tr=$(ratio "$ot" "$nt"); ar=$(ratio "$oa" "$na")
rr=$(word reports_s "$ours_reports"); ra=$(word answers_s "$ours_reports")
nrr=$(word reports_s "$nginx_reports"); nra=$(word answers_s "$nginx_reports"); rar=$(ratio "$ra" "$nra")

echo "resources-server bench: $installer_mib MiB installer; $trickling trickling heads, $downloads downloads at 200 KB/s,"
echo "$probes sequential /api probes on fresh connections; 50 parallel downloads; 50 kept-alive clients for ${answer_seconds} s;"
echo "50 clients sending install reports beside 50 asking /api for ${answer_seconds} s (nginx: the same requests, reports"
echo "answered by a static 204 and logged); the report database after $stored_reports reports of one release."
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), kernel $(uname -r);" \
  "$(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| figure | resources-server | nginx | ratio | target | met |"
echo "|---|---|---|---|---|---|"
echo "| /api median under load | $om ms | $nm ms | | ≤ 20 ms | $(met "$om" le 20) |"
echo "| /api 99th percentile under load | $op ms | $np ms | | ≤ 100 ms | $(met "$op" le 100) |"
echo "| failed probes, trickling connections cut | $(word failed "$ours_latency"), $(word trickle_cuts "$ours_latency") | $(word failed "$nginx_latency"), $(word trickle_cuts "$nginx_latency") | | | |"
echo "| peak RSS under that load | $orss MB | $nrss MB (master + workers) | | ≤ 64 MB | $(met "$orss" le 64) |"
echo "| 50 parallel downloads, total | $ot MiB/s | $nt MiB/s | ${tr}× | ≥ 0.8× | $(met "$tr" ge 0.8) |"
echo "| /api answers per second, 50 kept-alive clients | $oa | $na | ${ar}× | ≥ 0.5× | $(met "$ar" ge 0.5) |"
echo "| install reports recorded per second, 50 clients, beside /api | $rr | $nrr (logged, static 204) | | ≥ 5000 | $(met "$rr" ge 5000) |"
echo "| /api answers per second meanwhile, 50 more clients | $ra | $nra | ${rar}× | ≥ 0.5× | $(met "$rar" ge 0.5) |"
echo "| failed requests of that load | $(word failed "$ours_reports") | $(word failed "$nginx_reports") | | | |"
echo "| report database after $(word reports "$storage") reports of one release over 30 days | $(word rows "$storage") rows, $(mb $(( $(word bytes "$storage") / 1024 ))) MB | | | bounded | |"
echo "| report database after $(word reports "$machines") machines (own pseudonym and address) of one release in partial rollout | $(word rows "$machines") rows, $(mb $(( $(word bytes "$machines") / 1024 ))) MB | | | ≤ 64 MB | $(met "$(mb $(( $(word bytes "$machines") / 1024 )))" le 64) |"
