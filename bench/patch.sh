#!/usr/bin/env bash
# Delta updates, measured side by side in one run (never pass/fail): a real
# release pair made by makensis (zlib, file by file) from files of this
# machine, where 3 of 51 files change; publish-release's patch between them
# against the whole installer; PatchApplier against zstd's own --patch-from;
# and the update over a link limited to 10 MB/s (nginx limit_rate), from the
# patch against the whole installer, interleaved in the same run.
#
#   bash bench/patch.sh            a product of about 160 MB, 5 runs
#   bash bench/patch.sh --small    about 16 MB, 3 runs (CI, from bench/run.sh --small)
#
# Exits non-zero only when it cannot measure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

product_mb=160
runs=5
if [ "${1:-}" = "--small" ]; then
  product_mb=16
  runs=3
elif [ $# -gt 0 ]; then
  echo "usage: bash bench/patch.sh [--small]" >&2
  exit 2
fi

# shellcheck source=bench/release-build.sh
source "$here/bench/release-build.sh"
build=${KORVANE_BENCH_BUILD_DIR:-$here/build-bench}
release_build "$build" "$build/bench-patch-build.log" OFF korvane_bench publish-release
bench=$build/bin/korvane_bench
publish=$build/bin/publish-release
for tool in makensis zstd nginx; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-patch-bench.XXXXXX")
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx-temp" "$work/old" "$work/new"

# --- the release pair ------------------------------------------------------------
# 51 real files of about product_mb MB together (libraries and data of this
# machine, spread over the sizes), and for the new release 3 of them replaced
# by other files of the machine.
echo "bench: choosing files and making the two installers" >&2
target_bytes=$((product_mb * 1000000))
per_file=$((target_bytes / 51))
find /usr/lib /usr/share /usr/bin -xdev -type f -readable -size +$((per_file / 4096))k \
  -size -$((per_file * 4 / 1024))k -printf '%s %p\n' 2>/dev/null | sort -k2 >"$work/pool"
[ "$(wc -l <"$work/pool")" -ge 60 ] || fail "fewer than 60 files of a fitting size on this machine"
awk -v want="$target_bytes" 'BEGIN{n=0; sum=0} n < 51 && sum < want && NR % 3 == 1 {print $2; n++; sum+=$1}' \
  "$work/pool" >"$work/chosen"
awk 'NR % 3 == 2 {print $2}' "$work/pool" >"$work/others"
n=0
while read -r file; do
  n=$((n + 1))
  cp "$file" "$work/old/$(printf '%02d' $n)-$(basename "$file")"
  cp "$file" "$work/new/$(printf '%02d' $n)-$(basename "$file")"
done <"$work/chosen"
files=$n
changed=0
for k in 5 20 40; do
  [ "$k" -le "$files" ] || continue
  victim=$(ls "$work/new" | sed -n "${k}p")
  cp "$(sed -n "${k}p" "$work/others")" "$work/new/$victim"
  changed=$((changed + 1))
done
make_nsis() { # folder output
  cat >"$work/setup.nsi" <<EOF
Unicode true
SetCompressor zlib
OutFile "$2"
RequestExecutionLevel user
InstallDir "\$TEMP\\korvane-bench"
Section
  SetOutPath "\$INSTDIR"
  File /r "$1/*"
SectionEnd
EOF
  makensis -V1 "$work/setup.nsi" >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log" >&2; fail "makensis"; }
}
make_nsis "$work/old" "$work/setup-1.0.exe"
make_nsis "$work/new" "$work/setup-2.0.exe"
product_bytes=$(du -cb "$work/new" | tail -1 | cut -f1)

# --- publish-release: the patch and the time to make it ----------------------------
releases=$work/releases
mkdir -p "$work/in1" "$work/in2"
cp "$work/setup-1.0.exe" "$work/in1/setup.exe"
cp "$work/setup-2.0.exe" "$work/in2/setup.exe"
"$publish" --releases "$releases" --sku bench --installer "$work/in1/setup.exe" --version 1.0 >/dev/null ||
  fail "publishing 1.0"
read -r publish_wall publish_cpu _ publish_exit < <("$bench" run "$publish" --releases "$releases" --sku bench \
  --installer "$work/in2/setup.exe" --version 2.0)
[ "$publish_exit" = 0 ] || fail "publishing 2.0"
patch=$(find "$releases/installers" -name 'from-*.zst' | head -n1)
[ -n "$patch" ] || fail "publish-release made no patch (larger than half the installer)"
old=$work/setup-1.0.exe
new=$work/setup-2.0.exe
new_size=$(stat -c %s "$new")
patch_size=$(stat -c %s "$patch")
new_md5=$(md5sum <"$new" | cut -d' ' -f1)
patch_md5=$(md5sum <"$patch" | cut -d' ' -f1)
cp "$new" "$work/www/setup.exe"
cp "$patch" "$work/www/setup.zst"
chmod 644 "$work/www/"*

# --- nginx on loopback, 10 MB/s per connection -----------------------------------------
start_nginx() {
  nginx_conf "$work" "    listen 127.0.0.1:$1;
    root $work/www;
    limit_rate 10m;"
  nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" 2>>"$work/nginx-error.log"
}
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  if start_nginx "$port"; then
    for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
    nginx_pid=$(cat "$work/nginx.pid" 2>/dev/null || true)
    break
  fi
done
[ -n "$nginx_pid" ] || { cat "$work/nginx-error.log" >&2; fail "starting nginx"; }
url=http://127.0.0.1:$port

# --- the runs, interleaved --------------------------------------------------------------
declare -A wall=()
measure() { # key command...
  local key=$1 w c r e
  shift
  read -r w c r e < <("$bench" run "$@")
  [ "$e" = 0 ] || fail "$key (exit code $e)"
  wall[$key]+="$w "
}
for run in $(seq "$runs"); do
  echo "bench: run $run of $runs" >&2
  rm -f "$work/out.exe" "$work/ref.exe"
  measure apply "$bench" apply "$old" "$patch" "$work/out.exe" "$new_size"
  cmp -s "$work/out.exe" "$new" || fail "the rebuilt installer differs"
  measure zstd zstd -d -q -f --long=31 --patch-from="$old" "$patch" -o "$work/ref.exe"
  rm -f "$work/down.exe" "$work/down.exe.patch"
  measure full "$bench" download "$url/setup.exe" "$work/down.exe" "$new_size" "$new_md5"
  rm -f "$work/down.exe"
  measure delta "$bench" patched "$url/setup.exe" "$work/down.exe" "$new_size" "$new_md5" "$old" \
    "$url/setup.zst" "$patch_size" "$patch_md5"
  cmp -s "$work/down.exe" "$new" || fail "the patched update differs"
done
anon=$("$bench" apply "$old" "$patch" "$work/out.exe" "$new_size" | sed -n 's/^anon-KiB //p')

# --- the table ----------------------------------------------------------------------------
ratio() { # A B: median of the per-run ratios
  local -a a=($1) b=($2)
  local i out=""
  for i in "${!a[@]}"; do out+="$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN{printf "%.4f", x/y}') "; done
  echo "$out" | median
}
s() { printf '%.3f s' "$(echo "$1" | median)"; }
rate() { awk -v b="$new_size" -v t="$(echo "$1" | median)" 'BEGIN{printf "%.0f MB/s", b/t/1e6}'; }
met() { awk -v v="$1" -v t="$2" 'BEGIN{print (v<=t)?"yes":"no"}'; }
size_ratio=$(awk -v p="$patch_size" -v n="$new_size" 'BEGIN{printf "%.4f", p/n}')
r_update=$(ratio "${wall[delta]}" "${wall[full]}")
r_apply=$(ratio "${wall[apply]}" "${wall[zstd]}")
apply_rate=$(awk -v b="$new_size" -v t="$(echo "${wall[apply]}" | median)" 'BEGIN{printf "%.0f", b/t/1e6}')

echo
echo "Korvane delta-update bench: $files files, $changed changed, $(awk -v b="$product_bytes" 'BEGIN{printf "%.1f", b/1e6}') MB of product; NSIS (zlib) installers $(awk -v b="$(stat -c %s "$old")" 'BEGIN{printf "%.1f", b/1e6}') MB and $(awk -v b="$new_size" 'BEGIN{printf "%.1f", b/1e6}') MB; $runs interleaved runs, medians."
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), kernel $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| work | ours | reference | ratio | target | met |"
echo "|---|---|---|---|---|---|"
echo "| patch size (publish-release) | $patch_size bytes | whole installer $new_size bytes | $(awk -v r="$size_ratio" 'BEGIN{printf "%.1f %%", r*100}') | ≤ 10 % | $(met "$size_ratio" 0.10) |"
echo "| publish-release of 2.0: copy, digests, patch from 1.0 | $(printf '%.3f s' "$publish_wall") (CPU $(printf '%.3f s' "$publish_cpu")) | | | | |"
echo "| update over 10 MB/s: patch download, rebuild, verification | $(s "${wall[delta]}") | whole installer: download, verification $(s "${wall[full]}") | $(printf '%.2f×' "$r_update") | ≤ 0.25× | $(met "$r_update" 0.25) |"
echo "| applying the patch (PatchApplier) | $(s "${wall[apply]}"), $(rate "${wall[apply]}") | zstd -d --patch-from $(s "${wall[zstd]}"), $(rate "${wall[zstd]}") | $(printf '%.2f×' "$r_apply") | ≥ 300 MB/s | $(awk -v r="$apply_rate" 'BEGIN{print (r>=300)?"yes":"no"}') |"
echo "| peak private (anonymous) memory while applying | $(awk -v k="$anon" 'BEGIN{printf "%.1f MB", k*1024/1e6}') | | | ≤ 64 MB | $(awk -v k="$anon" 'BEGIN{print (k*1024<=64e6)?"yes":"no"}') |"
