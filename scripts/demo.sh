#!/usr/bin/env bash
# The main job: one real update, end to end.
#
# Installs what is missing, builds the updater and the release tools in
# Release in a folder of its own (build-demo/, so that build/ never holds the
# demo's throwaway release key), publishes a small demo product into a scratch
# releases folder (2.0 and then 2.1 as installer scripts on "stable", a zip
# release on "beta"), serves it with resources-server on loopback, paced like
# a slow link so that each download can be seen, and runs the updater against
# it: 1.0 -> 2.0 (the whole installer), 2.0 -> 2.1 (a patch to the installer
# it kept), then a tampered release that it refuses. On your display when
# there is one, otherwise under Xvfb with one screenshot of each in
# build-demo/demo-screenshots/ (the demo fails when one is missing). It prints
# how many bytes each update downloaded and ends with the demo product, now
# 2.1, started by the updater. Everything else it made is removed again; the
# server is stopped. KORVANE_DEMO_JOBS sets the build's parallel jobs (default:
# every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing"
bash scripts/install-deps.sh --demo

out=build-demo
jobs=${KORVANE_DEMO_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
say "Building in Release ($out/)"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$out" -j "$jobs" --target updater publish-release resources-server
bin="$here/$out/bin"

# Signed releases: a key pair made once into build-demo/release-keys, its
# public key built into the demo's updater, its private key signing what the
# demo publishes. Neither leaves build-demo/.
keys="$here/$out/release-keys"
[ -s "$keys/release-key.pub" ] || "$bin/publish-release" --new-key "$keys" >/dev/null
cmake -S . -B "$out" -DKORVANE_RELEASE_KEYS="$(cat "$keys/release-key.pub")" >/dev/null
cmake --build "$out" -j "$jobs" --target updater >/dev/null

start=$(date +%s)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo.XXXXXX")
server_pid=""
xvfb_pid=""
shooter_pid=""
cleanup() {
  [ -n "$shooter_pid" ] && kill "$shooter_pid" 2>/dev/null || true
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

product="$scratch/product"     # where the demo product is "installed"
releases="$scratch/releases"   # the maker's releases folder
staging="$scratch/staging"     # what the maker builds before publishing
mkdir -p "$product" "$staging"

# The demo product: a program that prints its version.
write_product() { # folder version
  cat >"$1/korvane-demo" <<EOF
#!/bin/sh
echo "Korvane demo product, version $2"
EOF
  chmod +x "$1/korvane-demo"
}

say "Installing demo product 1.0 into $product"
write_product "$product" 1.0
"$product/korvane-demo"

# The installers: a script that installs VERSION over the installed copy, as
# a real installer would (the updater runs it with /VERYSILENT), followed by
# the bulk of a real installer: 3 MB that the releases share but for a few
# changed parts, which is what a patch leaves out.
head -c 3000000 /dev/urandom >"$staging/payload"
write_installer() { # version payload
  cat >"$staging/korvane-demo-setup.sh" <<EOF
#!/bin/sh
set -e
case " \$* " in *" /VERYSILENT "*) ;; *) echo "interactive install" ;; esac
sleep 2 # long enough to see "Install in progress..."
tmp="$product/.korvane-demo.new"
cat >"\$tmp" <<'PRODUCT'
#!/bin/sh
echo "Korvane demo product, version $1"
PRODUCT
chmod +x "\$tmp"
mv -f "\$tmp" "$product/korvane-demo"
exit 0
EOF
  cat "$2" >>"$staging/korvane-demo-setup.sh"
}
write_installer 2.0 "$staging/payload"
# A zip release for the second channel: the updater unpacks it instead of running it.
mkdir -p "$staging/beta"
write_product "$staging/beta" 2.1
(cd "$staging/beta" && zip -q ../korvane-demo-2.1.zip korvane-demo)
cat >"$staging/notes.html" <<'EOF'
<h3>Korvane demo 2.0</h3><ul><li>Prints its new version.</li></ul>
EOF

# On Linux the updater compares the platform bounds with the kernel's version.
kernel=$(uname -r | cut -d. -f1,2)
publish_stable() { # version
  "$bin/publish-release" --releases "$releases" --sku korvane-demo --name "Korvane Demo" \
    --installer "$staging/korvane-demo-setup.sh" --version "$1" \
    --platform-min "$kernel" --platform-display "this system and later" \
    --release-notes "$staging/notes.html" --product-page "https://example.invalid/korvane-demo" \
    --signing-key "$keys/release-key.pem"
}
say "Publishing 2.0 on \"stable\" and 2.1 (zip) on \"beta\""
publish_stable 2.0
"$bin/publish-release" --releases "$releases" --sku korvane-demo --channel beta \
  --installer "$staging/korvane-demo-2.1.zip" --version 2.1 --signing-key "$keys/release-key.pem"

# start_server RATE: resources-server on loopback, sending installers and
# patches at RATE bytes a second, as a slow link would, so that a download
# stays on the screen for a few seconds.
start_server() {
  stop_server
  : >"$scratch/server.out"
  "$bin/resources-server" --releases "$releases" --listen 127.0.0.1 --port 0 --rate-limit "$1" \
    --access-log "$scratch/access.log" >"$scratch/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$scratch/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/server.out"; exit 1; }
    sleep 0.1
  done
  server=$(sed -n 's/^resources-server: listening on //p' "$scratch/server.out")
  [ -n "$server" ] || { echo "resources-server did not start"; cat "$scratch/server.out"; exit 1; }
  if [ "$1" -gt 0 ]; then echo "$server, sending installers at $1 bytes a second"; else echo "$server"; fi
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}

installer_size=$(stat -c %s "$staging/korvane-demo-setup.sh")
say "Starting resources-server on loopback"
# The whole installer takes about 3 s.
start_server $(( installer_size / 3 ))
echo "stable answers:"; curl -s "$server/api/resources/soft/korvane-demo/windows/latest"; echo
header=$(sed -n 's/.*kAffinityHeaderName = "\(.*\)";/\1/p' "$out/generated/korvane/AffinityHeader.h")
echo "beta answers:";   curl -s -H "$header: beta" "$server/api/resources/soft/korvane-demo/windows/latest"; echo

# The updater downloads into $HOME/Downloads: give it a scratch home so your
# own Downloads folder stays untouched.
updater_env=(HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config")
mkdir -p "$scratch/home/Downloads"
shots=""
if [ -n "${DISPLAY:-}" ] && xwd -root -silent >/dev/null 2>&1; then
  say "Running the updater on your display $DISPLAY"
  updater_env+=(DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}")
else
  shots="$here/$out/demo-screenshots"
  rm -rf "$shots"
  mkdir -p "$shots"
  say "No display: running the updater under Xvfb; screenshots go to $shots"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
  display=":$(head -n1 "$scratch/display")"
  updater_env+=(DISPLAY="$display")
fi

# shoot NAME PICK COMMAND...: runs the updater command; on Xvfb the screen is
# taken every tenth of a second and one picture with the window on it is kept
# for caption to save as NAME.png. PICK "download": the middle one of those in
# which the progress bar is partly filled (a download visibly under way), or,
# for a download too small to move the bar, of those in which the bar shows
# its percentage (downloading, not installing); "message": one from the last
# half second the window was there, the message it ends with.
blank=""
shoot() {
  local name=$1 pick=$2; shift 2
  [ -n "$shots" ] || { "$@"; return; }
  [ -n "$blank" ] || blank=$(DISPLAY="$display" xwd -root -silent 2>/dev/null | md5sum)
  (
    n=0
    while :; do
      n=$((n + 1))
      # Whole pictures only: the last one may be cut short when the run ends.
      if DISPLAY="$display" xwd -root -silent >"$shots/.taking.xwd" 2>/dev/null &&
         [ "$(md5sum <"$shots/.taking.xwd")" != "$blank" ]; then
        mv -f "$shots/.taking.xwd" "$shots/.shot-$n.xwd"
      fi
      sleep 0.1
    done
  ) &
  shooter_pid=$!
  local rc=0
  "$@" || rc=$?
  kill "$shooter_pid" 2>/dev/null || true; wait "$shooter_pid" 2>/dev/null || true; shooter_pid=""
  local frames=() kept="" frame
  mapfile -t frames < <(ls -v "$shots"/.shot-*.xwd 2>/dev/null || true)
  if [ "$pick" = download ]; then
    local under_way=() shown=() filled text
    for frame in "${frames[@]}"; do
      xwdtopnm "$frame" 2>/dev/null | pamdepth 255 >"$frame.pnm" 2>/dev/null || continue
      # The bar is 450 x 40 pixels, its filled part 0x00bcfa; its percentage
      # is written in white over the empty part, and nothing else is white.
      read -r filled text < <(ppmhist -noheader "$frame.pnm" 2>/dev/null | awk '
        $1 == 0 && $2 == 188 && $3 == 250 { f = $5 } $1 == 255 && $2 == 255 && $3 == 255 { t = $5 }
        END { print f + 0, t + 0 }')
      if [ "$filled" -gt 400 ] && [ "$filled" -lt 17000 ]; then under_way+=("$frame.pnm"); fi
      if [ "$text" -gt 20 ]; then shown+=("$frame.pnm"); fi
    done
    if [ ${#under_way[@]} -gt 0 ]; then
      kept=${under_way[$(( ${#under_way[@]} / 2 ))]}
    elif [ ${#shown[@]} -gt 0 ]; then
      kept=${shown[$(( ${#shown[@]} / 2 ))]}
    fi
  elif [ ${#frames[@]} -gt 0 ]; then
    frame=${frames[$(( ${#frames[@]} > 5 ? ${#frames[@]} - 5 : 0 ))]}
    xwdtopnm "$frame" 2>/dev/null | pamdepth 255 >"$frame.pnm" 2>/dev/null && kept="$frame.pnm"
  fi
  [ -z "$kept" ] || mv -f "$kept" "$shots/.$name.pnm"
  rm -f "$shots"/.shot-*.xwd "$shots"/.shot-*.xwd.pnm "$shots/.taking.xwd"
  return "$rc"
}
# caption NAME TEXT: NAME.png, the kept picture with TEXT above it.
caption() {
  [ -n "$shots" ] || return 0
  [ -s "$shots/.$1.pnm" ] &&
    pbmtext "$2" >"$shots/.caption.pbm" 2>/dev/null &&
    pnmcat -white -tb -jcenter "$shots/.caption.pbm" "$shots/.$1.pnm" 2>/dev/null | pnmtopng >"$shots/$1.png" 2>/dev/null || true
  rm -f "$shots/.$1.pnm" "$shots/.caption.pbm"
}

# The bytes of installers and patches served after the access log's first $1 lines.
downloaded() {
  tail -n +"$(( $1 + 1 ))" "$scratch/access.log" |
    awk '$4 ~ /^\/installers\// && ($5 == 200 || $5 == 206) { sum += $6 } END { print sum + 0 }'
}
log_lines() { wc -l <"$scratch/access.log"; }
# 3000370 -> 3,000,370
grouped() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
update() {
  env "${updater_env[@]}" "$bin/updater" --product-sku korvane-demo --server "$server" -- "$product/korvane-demo"
}

say "Updating 1.0 -> 2.0: updater --product-sku korvane-demo --server $server -- $product/korvane-demo"
before=$(log_lines)
set +e
shoot 1-whole-update download update | tee "$scratch/updater.out"
status=${PIPESTATUS[0]}
set -e
whole=$(downloaded "$before")
echo "downloaded $whole bytes: the whole installer"
caption 1-whole-update "1.0 -> 2.0: the whole installer, $(grouped "$whole") bytes downloaded"

say "Publishing 2.1 on \"stable\": a few parts of the installer changed"
cp "$staging/payload" "$staging/payload-2.1"
for _ in $(seq 1 600); do printf 'a changed part of release 2.1 '; done |
  dd of="$staging/payload-2.1" bs=1 seek=1000000 conv=notrunc status=none
write_installer 2.1 "$staging/payload-2.1"
publish_stable 2.1
patch_size=$(find "$releases/installers/stable" -path '*/2.1-*' -name 'from-*.zst' -exec stat -c %s {} + | head -n1)
whole_size=$(stat -c %s "$staging/korvane-demo-setup.sh")
# The patch, too, takes about 3 s.
start_server $(( ${patch_size:-300} / 3 > 0 ? ${patch_size:-300} / 3 : 1 ))

say "Updating 2.0 -> 2.1 from the installer it kept: only the patch is downloaded"
before=$(log_lines)
set +e
shoot 2-patch-update download update | tee -a "$scratch/updater.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
set -e
patched=$(downloaded "$before")
share="$patched bytes, $(awk -v p="$patched" -v w="$whole_size" 'BEGIN { printf "%.2f", p * 100 / w }') % of $(grouped "$whole_size")"
echo "downloaded $share, the whole installer of 2.1"
caption 2-patch-update "2.0 -> 2.1: a patch to the kept installer, $share"

say "A tampered release: the served installer changed after signing (same size)"
served=$(find "$releases/installers/stable" -path '*/2.1-*' -name korvane-demo-setup.sh)
offset=$(grep -abo 'version 2.1"' "$served" | head -n1 | cut -d: -f1)
printf 'version 6.6"' | dd of="$served" bs=1 seek="$offset" conv=notrunc status=none
# No patch leads to it from the kept 2.1: the whole file comes, unpaced.
start_server 0
set +e
shoot 3-refused message update >"$scratch/tampered.out" 2>&1
tampered=$?
set -e
caption 3-refused "a tampered 2.1: downloaded, its SHA-256 is not the signed one, refused"
# "Update failed." stays on the screen for 3 s; the product, still 2.1, is
# started again as after an update.
if [ "$tampered" -eq 0 ] && grep -q "Korvane demo product, version 2.1" "$scratch/tampered.out" &&
   ! "$product/korvane-demo" | grep -q "version 6.6" && [ ! -e "$scratch/home/Downloads/korvane-demo-setup.sh" ]; then
  echo "refused: \"Update failed.\" (SHA-256 is not the signed one), the download deleted, nothing installed;"
  echo "the product started again as it was:"
  "$product/korvane-demo"
else
  echo "The tampered release was not refused (updater exit code $tampered)."; cat "$scratch/tampered.out"; status=1
fi

say "Stopping resources-server"
stop_server
echo "requests served:"; cat "$scratch/access.log"

if [ "$status" -ne 0 ] || ! grep -q "version 2.0" "$scratch/updater.out" || ! grep -q "version 2.1" "$scratch/updater.out"; then
  echo "The update did not complete or the tampered release was not refused (exit code $status)."
  exit 1
fi
# Each promised screenshot is there, and no two are the same picture.
if [ -n "$shots" ]; then
  sums=""
  for name in 1-whole-update 2-patch-update 3-refused; do
    if [ ! -s "$shots/$name.png" ]; then
      echo "The screenshot $shots/$name.png is missing."
      exit 1
    fi
    sums+="$(md5sum <"$shots/$name.png")"$'\n'
  done
  if [ "$(printf '%s' "$sums" | sort -u | wc -l)" -ne 3 ]; then
    echo "Two of the screenshots in $shots are the same picture."
    exit 1
  fi
fi
say "Done in $(( $(date +%s) - start )) s after the build: the updater installed the signed 2.0 ($whole bytes downloaded) and 2.1 (a patch, $share) and started each; it refused the tampered one and started the product again."
[ -n "$shots" ] && echo "Screenshots: $shots (1-whole-update.png, 2-patch-update.png, 3-refused.png)"
exit 0
