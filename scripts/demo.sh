#!/usr/bin/env bash
# The main job: one real update, end to end.
#
# Installs what is missing, builds the updater and the release tools in
# Release (build/), publishes a small demo product into a scratch releases
# folder (2.0 and then 2.1 as installer scripts on "stable", a zip release on
# "beta"), serves it with resources-server on loopback, and runs the updater
# against it: 1.0 -> 2.0 (the whole installer), 2.0 -> 2.1 (a patch to the
# installer it kept), then a tampered release that it refuses. On your display
# when there is one, otherwise under Xvfb with one screenshot of each in
# build/demo-screenshots/. It prints how many bytes each update downloaded and
# ends with the demo product, now 2.1, started by the updater. Everything else
# it made is removed again; the server is stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing"
bash scripts/install-deps.sh --demo

say "Building in Release (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target updater publish-release resources-server
bin="$here/build/bin"

# Signed releases: a key pair made once into build/release-keys, its public key
# built into the updater, its private key signing what the demo publishes.
keys="$here/build/release-keys"
[ -s "$keys/release-key.pub" ] || "$bin/publish-release" --new-key "$keys" >/dev/null
cmake -S . -B build -DKORVANE_RELEASE_KEYS="$(cat "$keys/release-key.pub")" >/dev/null
cmake --build build -j "$(nproc)" --target updater >/dev/null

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

say "Starting resources-server on loopback"
"$bin/resources-server" --releases "$releases" --listen 127.0.0.1 --port 0 \
  --access-log "$scratch/access.log" >"$scratch/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$scratch/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/server.out"; exit 1; }
  sleep 0.1
done
server=$(sed -n 's/^resources-server: listening on //p' "$scratch/server.out")
[ -n "$server" ] || { echo "resources-server did not start"; cat "$scratch/server.out"; exit 1; }
echo "$server"
echo "stable answers:"; curl -s "$server/api/resources/soft/korvane-demo/windows/latest"; echo
header=$(sed -n 's/.*kAffinityHeaderName = "\(.*\)";/\1/p' build/generated/korvane/AffinityHeader.h)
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
  shots="$here/build/demo-screenshots"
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

# shoot NAME COMMAND...: runs the updater command; on Xvfb the screen is taken
# every tenth of a second and the last picture with the window on it is kept,
# for caption to save as NAME.png: one screenshot of each state.
blank=""
shoot() {
  local name=$1; shift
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
  local last
  last=$(ls -v "$shots"/.shot-*.xwd 2>/dev/null | tail -n1 || true)
  [ -z "$last" ] || xwdtopnm "$last" >"$shots/.$name.pnm" 2>/dev/null || true
  rm -f "$shots"/.shot-*.xwd "$shots/.taking.xwd"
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
update() {
  env "${updater_env[@]}" "$bin/updater" --product-sku korvane-demo --server "$server" -- "$product/korvane-demo"
}

say "Updating 1.0 -> 2.0: updater --product-sku korvane-demo --server $server -- $product/korvane-demo"
before=$(log_lines)
set +e
shoot 1-whole-update update | tee "$scratch/updater.out"
status=${PIPESTATUS[0]}
set -e
whole=$(downloaded "$before")
echo "downloaded $whole bytes: the whole installer"
caption 1-whole-update "1.0 -> 2.0: the whole installer, $whole bytes downloaded"

say "Publishing 2.1 on \"stable\": a few parts of the installer changed"
cp "$staging/payload" "$staging/payload-2.1"
for _ in $(seq 1 600); do printf 'a changed part of release 2.1 '; done |
  dd of="$staging/payload-2.1" bs=1 seek=1000000 conv=notrunc status=none
write_installer 2.1 "$staging/payload-2.1"
publish_stable 2.1

say "Updating 2.0 -> 2.1 from the installer it kept: only the patch is downloaded"
before=$(log_lines)
set +e
shoot 2-patch-update update | tee -a "$scratch/updater.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
set -e
patched=$(downloaded "$before")
echo "downloaded $patched bytes, $(( patched * 100 / (whole > 0 ? whole : 1) )) % of the whole installer"
caption 2-patch-update "2.0 -> 2.1: a patch to the kept installer, $patched bytes downloaded instead of $whole"

say "A tampered release: the served installer changed after signing (same size)"
served=$(find "$releases/installers/stable" -path '*/2.1-*' -name korvane-demo-setup.sh)
offset=$(grep -abo 'version 2.1"' "$served" | head -n1 | cut -d: -f1)
printf 'version 6.6"' | dd of="$served" bs=1 seek="$offset" conv=notrunc status=none
set +e
shoot 3-refused update >"$scratch/tampered.out" 2>&1
tampered=$?
set -e
caption 3-refused "a tampered 2.1: downloaded, its SHA-256 is not the signed one, refused"
if [ "$tampered" -eq 0 ] && ! grep -q "Korvane demo product" "$scratch/tampered.out" &&
   ! "$product/korvane-demo" | grep -q "version 6.6" && [ ! -e "$scratch/home/Downloads/korvane-demo-setup.sh" ]; then
  echo "refused: \"Update failed.\" (SHA-256 is not the signed one), the download deleted, nothing ran:"
  "$product/korvane-demo"
else
  echo "The tampered release was not refused (updater exit code $tampered)."; cat "$scratch/tampered.out"; status=1
fi

say "Stopping resources-server"
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""
echo "requests served:"; cat "$scratch/access.log"

if [ "$status" -ne 0 ] || ! grep -q "version 2.0" "$scratch/updater.out" || ! grep -q "version 2.1" "$scratch/updater.out"; then
  echo "The update did not complete or the tampered release was not refused (exit code $status)."
  exit 1
fi
say "Done in $(( $(date +%s) - start )) s after the build: the updater installed the signed 2.0 ($whole bytes downloaded) and 2.1 (a patch, $patched bytes) and started each; it refused the tampered one."
[ -n "$shots" ] && echo "Screenshots: $shots ($(ls "$shots" | wc -l) PNG files)"
exit 0
