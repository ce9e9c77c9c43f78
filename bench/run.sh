#!/usr/bin/env bash
# Measures the update library against the usual tools, side by side in one
# run: builds Release (-O2) into build-bench/, serves the files from a private
# nginx on 127.0.0.1 (HTTP, and HTTPS with a throwaway CA), runs every pair
# interleaved and prints one table of medians and ratios.
#
#   bash bench/run.sh           1 GiB installer, 7 runs
#   bash bench/run.sh --small   16 MiB installer, 5 runs (CI: keeps the bench working);
#                               the updater rows only with KORVANE_BENCH_GUI=ON, as a
#                               Release build of the GUI toolkit takes minutes
#   bash bench/run.sh --build-only  builds what --small runs, and stops
#
# The delta updates' table follows (bench/patch.sh, --small with --small).
#
# KORVANE_BENCH_GUI=OFF leaves the updater rows out of a full-size run too
# (no Release build of the GUI toolkit): the library's rows alone.
#
# Times are never pass/fail: the script exits non-zero only when it cannot
# measure (build, server or a program failing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

big_mib=1024
runs=7
build_only=0
if [ "${1:-}" = "--small" ] || [ "${1:-}" = "--build-only" ]; then
  big_mib=16
  runs=5
  [ "$1" = "--small" ] || build_only=1
elif [ $# -gt 0 ]; then
  echo "usage: bash bench/run.sh [--small|--build-only]" >&2
  exit 2
fi

# shellcheck source=bench/release-build.sh
source "$here/bench/release-build.sh"

# --- build ------------------------------------------------------------------
build=${KORVANE_BENCH_BUILD_DIR:-$here/build-bench}
# The updater window needs JUCE; without its sources the updater rows are skipped.
gui=OFF
if grep -qs "updater" "$here/updater/CMakeLists.txt" && grep -qs "juce" "$here/updater/CMakeLists.txt"; then
  gui=ON
fi
if [ "${KORVANE_BENCH_GUI:-}" = OFF ] || { [ "$big_mib" -lt 1024 ] && [ "${KORVANE_BENCH_GUI:-OFF}" != ON ]; }; then
  gui=OFF
fi
log=$build/bench-build.log
release_build "$build" "$log" "$gui" korvane_bench publish-release
bench=$build/bin/korvane_bench
updater=""
if [ $gui = ON ] && cmake --build "$build" -j "$(nproc)" --target updater >>"$log" 2>&1 &&
  [ -x "$build/bin/updater" ]; then
  updater=$build/bin/updater
fi

[ "$build_only" -eq 0 ] || exit 0

# --- scratch space, cleaned up whatever happens -------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")
nginx_pid=""
xvfb_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers read the files as an unprivileged user.
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/nginx-temp"

# --- throwaway CA and server certificate -------------------------------------
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj "/CN=Korvane bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
  chmod 644 server.key
) >/dev/null 2>&1 || fail "making the throwaway CA"

# --- files to serve -------------------------------------------------------------
# Installers that exit 0 at once (the updater runs them), then random bytes.
make_installer() {
  local file=$1 size=$2 header='#!/bin/sh\nexit 0\n'
  { printf "$header"; head -c $((size - $(printf "$header" | wc -c))) /dev/urandom; } >"$file"
}
make_installer "$work/www/small.exe" $((1024 * 1024)) || fail "writing the 1 MiB file"
make_installer "$work/www/big.exe" $((big_mib * 1024 * 1024)) || fail "writing the ${big_mib} MiB file"
chmod 644 "$work/www/"*.exe
small_md5=$(md5sum "$work/www/small.exe" | cut -d' ' -f1)
big_md5=$(md5sum "$work/www/big.exe" | cut -d' ' -f1)
big_sha256=$(sha256sum "$work/www/big.exe" | cut -d' ' -f1)
small_size=$((1024 * 1024))
big_size=$((big_mib * 1024 * 1024))

# --- private nginx on loopback -------------------------------------------------------
start_nginx() {
  local http=$1 https=$2
  nginx_conf "$work" "    listen 127.0.0.1:$http;
    listen 127.0.0.1:$https ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
    location /api/resources/ { default_type application/json; }"
  nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" 2>>"$work/nginx-error.log"
}
for attempt in 1 2 3 4 5; do
  http_port=$((20000 + RANDOM % 20000))
  https_port=$((http_port + 1))
  if start_nginx $http_port $https_port; then
    for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
    nginx_pid=$(cat "$work/nginx.pid" 2>/dev/null || true)
    break
  fi
done
[ -n "$nginx_pid" ] || { cat "$work/nginx-error.log" >&2; fail "starting nginx"; }
http=http://127.0.0.1:$http_port
https=https://127.0.0.1:$https_port
curl -sS --fail -o /dev/null "$http/small.exe" || fail "nginx does not serve over HTTP"
curl -sS --fail --cacert "$work/ca.pem" -o /dev/null "$https/small.exe" || fail "nginx does not serve over HTTPS"
# The library trusts its built-in authorities plus the TLS library's default
# file, which is where the throwaway CA goes.
export SSL_CERT_FILE=$work/ca.pem

# --- measuring ------------------------------------------------------------------
# measure KEY COMMAND...: runs it once; appends wall seconds, CPU seconds and
# peak RSS (KiB) to the lists named KEY_wall, KEY_cpu and KEY_rss.
declare -A wall cpu rss
measure() {
  local key=$1
  shift
  local line
  line=$("$bench" run "$@") || fail "$key: $* failed"
  read -r w c r _ <<<"$line"
  wall[$key]+="$w "
  cpu[$key]+="$c "
  rss[$key]+="$r "
}
# pair ROUND KEY_A 'COMMAND A' KEY_B 'COMMAND B': runs both, each first in turn
# (the commands are split at spaces; no path here has one).
pair() {
  local round=$1 ka=$2 ca=$3 kb=$4 cb=$5
  if [ $((round % 2)) -eq 0 ]; then
    measure "$ka" $ca
    rm -f "$work"/out/*
    measure "$kb" $cb
  else
    measure "$kb" $cb
    rm -f "$work"/out/*
    measure "$ka" $ca
  fi
  rm -f "$work"/out/*
}

out=$work/out
echo "bench: $runs interleaved runs of each pair, ${big_mib} MiB installer" >&2
for round in $(seq 1 "$runs"); do
  echo "bench: round $round/$runs" >&2
  pair "$round" curl_http "curl -sS --fail -o $out/curl.exe $http/big.exe" \
    ours_http "$bench download $http/big.exe $out/ours.exe $big_size"
  pair "$round" curl_https "curl -sS --fail --cacert $work/ca.pem -o $out/curl.exe $https/big.exe" \
    ours_https "$bench download $https/big.exe $out/ours.exe $big_size"
  # Download + verification (MD5 and a signed release's SHA-256) against the
  # download alone and against the slower of md5sum and sha256sum.
  pair "$round" md5sum "md5sum $work/www/big.exe" \
    verify_http "$bench download $http/big.exe $out/ours.exe $big_size $big_md5 $big_sha256"
  pair "$round" md5sum_s "md5sum $work/www/big.exe" \
    verify_https "$bench download $https/big.exe $out/ours.exe $big_size $big_md5 $big_sha256"
  pair "$round" sha256sum "sha256sum $work/www/big.exe" sha256sum_s "sha256sum $work/www/big.exe"
  pair "$round" md5sum_c "md5sum $work/www/big.exe" \
    checksum "$bench checksum $work/www/big.exe $big_md5"
  pair "$round" curl_small "curl -sS --fail --cacert $work/ca.pem -o $out/curl.exe $https/small.exe" \
    ours_small "$bench download $https/small.exe $out/ours.exe $small_size $small_md5"
done

# --- the updater: a 1 MiB update and a big one, to the relaunch ------------------
updater_note=""
if [ -n "$updater" ]; then
  # shellcheck source=bench/updater-rows.sh
  source "$here/bench/updater-rows.sh"
else
  updater_note="not measured (no updater binary)"
  [ $gui = OFF ] && [ "$big_mib" -lt 1024 ] && updater_note="not measured (--small builds no updater)"
  [ "${KORVANE_BENCH_GUI:-}" = OFF ] && updater_note="not measured (KORVANE_BENCH_GUI=OFF)"
fi

# --- the table ---------------------------------------------------------------------
# ratio A B [C [D]]: median over the runs of A_i / B_i (or A_i / max(B_i, C_i, D_i)).
ratio() {
  local -a a=($1) b=($2) c=(${3:-}) d=(${4:-})
  local i out=""
  for i in "${!a[@]}"; do
    local ref=${b[$i]}
    if [ ${#c[@]} -gt 0 ]; then ref=$(awk -v x="$ref" -v y="${c[$i]}" 'BEGIN{print (x>y)?x:y}'); fi
    if [ ${#d[@]} -gt 0 ]; then ref=$(awk -v x="$ref" -v y="${d[$i]}" 'BEGIN{print (x>y)?x:y}'); fi
    out+="$(awk -v x="${a[$i]}" -v y="$ref" 'BEGIN{printf "%.4f", x/y}') "
  done
  echo "$out" | median
}
s() { printf '%.3f s' "$(echo "$1" | median)"; }
x() { printf '%.2f×' "$1"; }
met() { awk -v v="$1" -v t="$2" 'BEGIN{print (v<=t)?"yes":"no"}'; }
mb() { awk -v k="$1" 'BEGIN{printf "%.1f MB", k*1024/1e6}'; }

r_http=$(ratio "${wall[ours_http]}" "${wall[curl_http]}")
r_https=$(ratio "${wall[ours_https]}" "${wall[curl_https]}")
r_vh_curl=$(ratio "${wall[verify_http]}" "${wall[curl_http]}")
r_vh_md5=$(ratio "${wall[verify_http]}" "${wall[md5sum]}")
r_vh_sha=$(ratio "${wall[verify_http]}" "${wall[sha256sum]}")
r_vh=$(ratio "${wall[verify_http]}" "${wall[curl_http]}" "${wall[md5sum]}" "${wall[sha256sum]}")
r_vs_curl=$(ratio "${wall[verify_https]}" "${wall[curl_https]}")
r_vs_md5=$(ratio "${wall[verify_https]}" "${wall[md5sum_s]}")
r_vs_sha=$(ratio "${wall[verify_https]}" "${wall[sha256sum_s]}")
r_vs=$(ratio "${wall[verify_https]}" "${wall[curl_https]}" "${wall[md5sum_s]}" "${wall[sha256sum_s]}")
r_sum=$(ratio "${wall[checksum]}" "${wall[md5sum_c]}")
r_small_cpu=$(ratio "${cpu[ours_small]}" "${cpu[curl_small]}")
r_small_wall=$(ratio "${wall[ours_small]}" "${wall[curl_small]}")
rss_small=$(echo "${rss[ours_small]}" | median)
rss_big=$(echo "${rss[verify_https]}" | median)
rss_diff=$(awk -v a="$rss_small" -v b="$rss_big" 'BEGIN{d=b-a; if (d<0) d=-d; print d}')
rss_flat=$(awk -v d="$rss_diff" 'BEGIN{print (d*1024<=2e6)?"yes":"no"}')

big="${big_mib} MiB"
echo
echo "Korvane updater bench: ${big} and 1 MiB installers, $runs interleaved runs each, medians;"
echo "ratio = median of the per-run ratios ours / reference (lower is better)."
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), kernel $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| work | ours | reference | ratio | target | met |"
echo "|---|---|---|---|---|---|"
echo "| download over HTTP, ${big} (BackgroundDownloader) | $(s "${wall[ours_http]}") | curl -o $(s "${wall[curl_http]}") | $(x "$r_http") | ≤ 0.95× | $(met "$r_http" 0.95) |"
echo "| download over HTTPS, ${big} | $(s "${wall[ours_https]}") | curl --cacert $(s "${wall[curl_https]}") | $(x "$r_https") | ≤ 0.95× | $(met "$r_https" 0.95) |"
echo "| download + verification (MD5 + SHA-256) over HTTP, ${big} | $(s "${wall[verify_http]}") | curl -o $(s "${wall[curl_http]}") ($(x "$r_vh_curl")), md5sum $(s "${wall[md5sum]}") ($(x "$r_vh_md5")), sha256sum $(s "${wall[sha256sum]}") ($(x "$r_vh_sha")) | $(x "$r_vh") of the largest | ≤ 1.15× | $(met "$r_vh" 1.15) |"
echo "| download + verification (MD5 + SHA-256) over HTTPS, ${big} | $(s "${wall[verify_https]}") | curl --cacert $(s "${wall[curl_https]}") ($(x "$r_vs_curl")), md5sum $(s "${wall[md5sum_s]}") ($(x "$r_vs_md5")), sha256sum $(s "${wall[sha256sum_s]}") ($(x "$r_vs_sha")) | $(x "$r_vs") of the largest | ≤ 1.15× | $(met "$r_vs" 1.15) |"
echo "| computeChecksum, ${big} | $(s "${wall[checksum]}") | md5sum $(s "${wall[md5sum_c]}") | $(x "$r_sum") | ≤ 1.0× | $(met "$r_sum" 1.0) |"
echo "| 1 MiB HTTPS update: TLS set-up, download, verification (CPU) | $(s "${cpu[ours_small]}") | curl --cacert $(s "${cpu[curl_small]}") | $(x "$r_small_cpu") | ≤ 1.5× | $(met "$r_small_cpu" 1.5) |"
echo "| 1 MiB HTTPS update (wall) | $(s "${wall[ours_small]}") | curl --cacert $(s "${wall[curl_small]}") | $(x "$r_small_wall") | | |"
echo "| peak RSS of the library's download + verification, 1 MiB / ${big} | $(mb "$rss_small") / $(mb "$rss_big") | | differ by $(mb "$rss_diff") | within 2 MB | $rss_flat |"
if [ -n "$updater_note" ]; then
  echo "| peak RSS of build/bin/updater, 1 MiB / ${big} | $updater_note | | | ≤ 64 MB, within 2 MB | not measured |"
  echo "| updater start to relaunch, 1 MiB | $updater_note | | | ≤ 1.0 s | not measured |"
else
  updater_table_rows
fi

# --- delta updates: their own table, same build ------------------------------------------
if [ "$big_mib" -lt 1024 ]; then
  bash "$here/bench/patch.sh" --small
else
  bash "$here/bench/patch.sh"
fi
