# Sourced by bench/run.sh when the updater was built: runs the whole updater
# (resources request, download, verification, install, relaunch) for a 1 MiB
# and for the big installer, under Xvfb, and defines updater_table_rows.
# Uses run.sh's work, https, updater, runs, measure, fail and table helpers.

xvfb_display=""
for attempt in 1 2 3 4 5; do
  candidate=$((100 + RANDOM % 400))
  [ -e "/tmp/.X${candidate}-lock" ] && continue
  Xvfb ":$candidate" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$candidate" ] && break; sleep 0.1; done
  if [ -S "/tmp/.X11-unix/X$candidate" ]; then
    xvfb_display=":$candidate"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$xvfb_display" ] || fail "starting Xvfb"

# The resources answer for one product whose installer is the given file.
resources_answer() {
  local sku=$1 file=$2 size=$3 md5=$4
  mkdir -p "$work/www/api/resources/soft/$sku/windows"
  cat >"$work/www/api/resources/soft/$sku/windows/latest" <<EOF
{"resources": [{"product_sku": "$sku", "name": "Bench $sku", "version": "2.0",
  "permalink": "$https/$file", "resources_site_link": "$https/",
  "size": "$size", "checksum": "$md5"}]}
EOF
  chmod -R a+rX "$work/www/api"
}
resources_answer BENCHSMALL small.exe "$small_size" "$small_md5"
resources_answer BENCHBIG big.exe "$big_size" "$big_md5"

# The relaunched product only leaves a mark; its start ends the measurement.
printf '#!/bin/sh\n: >"%s/relaunched"\n' "$work" >"$work/relaunched.sh"

# update KEY SKU: one updater run from start to relaunch, in a fresh home.
update() {
  local key=$1 sku=$2
  rm -rf "$work/home" "$work/relaunched"
  mkdir -p "$work/home"
  HOME=$work/home DISPLAY=$xvfb_display measure "$key" "$updater" --product-sku "$sku" --server "$https" \
    -- /bin/sh "$work/relaunched.sh"
  [ -e "$work/relaunched" ] || fail "the updater did not relaunch the product ($sku)"
}

echo "bench: $runs runs of the updater with the 1 MiB and the ${big_mib} MiB installer" >&2
for round in $(seq 1 "$runs"); do
  update updater_small BENCHSMALL
  update updater_big BENCHBIG
done
rm -rf "$work/home"

updater_table_rows() {
  local small big diff
  small=$(echo "${rss[updater_small]}" | median)
  big=$(echo "${rss[updater_big]}" | median)
  diff=$(awk -v a="$small" -v b="$big" 'BEGIN{d=b-a; if (d<0) d=-d; print d}')
  local ok
  ok=$(awk -v a="$small" -v b="$big" -v d="$diff" 'BEGIN{print (d*1024<=2e6 && a*1024<=64e6 && b*1024<=64e6)?"yes":"no"}')
  echo "| peak RSS of the updater, 1 MiB / ${big_mib} MiB installer | $(mb "$small") / $(mb "$big") | | differ by $(mb "$diff") | ≤ 64 MB, within 2 MB | $ok |"
  local relaunch
  relaunch=$(echo "${wall[updater_small]}" | median)
  echo "| updater start to relaunch, 1 MiB installer over HTTPS | $(printf '%.3f s' "$relaunch") | | | ≤ 1.0 s | $(met "$relaunch" 1.0) |"
}
