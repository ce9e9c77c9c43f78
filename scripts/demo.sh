#!/usr/bin/env bash
# The main job: one real update, end to end.
#
# Installs what is missing, builds the updater and the release tools in
# Release (build/), publishes a small demo product into a scratch releases
# folder (2.0 as an installer script on "stable", a zip release on "beta"),
# serves it with resources-server on loopback, and runs the updater against it:
# on your display when there is one, otherwise under Xvfb with screenshots in
# build/demo-screenshots/. It ends with the demo product, now 2.0, started by
# the updater and printing its version. Everything else it made is removed
# again; the server is stopped.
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

# Release 2.0: an installer script that installs 2.0 over the installed copy,
# as a real installer would. The updater runs it with /VERYSILENT.
cat >"$staging/korvane-demo-setup.sh" <<EOF
#!/bin/sh
set -e
case " \$* " in *" /VERYSILENT "*) ;; *) echo "interactive install" ;; esac
sleep 2 # long enough to see "Install in progress..."
tmp="$product/.korvane-demo.new"
cat >"\$tmp" <<'PRODUCT'
#!/bin/sh
echo "Korvane demo product, version 2.0"
PRODUCT
chmod +x "\$tmp"
mv -f "\$tmp" "$product/korvane-demo"
EOF
# A zip release for the second channel: the updater unpacks it instead of running it.
mkdir -p "$staging/beta"
write_product "$staging/beta" 2.1
(cd "$staging/beta" && zip -q ../korvane-demo-2.1.zip korvane-demo)
cat >"$staging/notes.html" <<'EOF'
<h3>Korvane demo 2.0</h3><ul><li>Prints its new version.</li></ul>
EOF

# On Linux the updater compares the platform bounds with the kernel's version.
kernel=$(uname -r | cut -d. -f1,2)
say "Publishing 2.0 on \"stable\" and 2.1 (zip) on \"beta\""
"$bin/publish-release" --releases "$releases" --sku korvane-demo --name "Korvane Demo" \
  --installer "$staging/korvane-demo-setup.sh" --version 2.0 \
  --platform-min "$kernel" --platform-display "this system and later" \
  --release-notes "$staging/notes.html" --product-page "https://example.invalid/korvane-demo" \
  --signing-key "$keys/release-key.pem"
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
  (
    n=0
    while [ $n -lt 40 ]; do
      n=$((n + 1))
      if DISPLAY="$display" xwd -root -silent >"$shots/.shot.xwd" 2>/dev/null; then
        xwdtopnm "$shots/.shot.xwd" 2>/dev/null | pnmtopng >"$shots/updater-$(printf %02d $n).png" 2>/dev/null || true
      fi
      sleep 0.5
    done
  ) &
  shooter_pid=$!
fi

say "Updating: updater --product-sku korvane-demo --server $server -- $product/korvane-demo"
set +e
env "${updater_env[@]}" "$bin/updater" --product-sku korvane-demo --server "$server" \
  -- "$product/korvane-demo" | tee "$scratch/updater.out"
status=${PIPESTATUS[0]}
set -e
[ -n "$shooter_pid" ] && { kill "$shooter_pid" 2>/dev/null || true; wait "$shooter_pid" 2>/dev/null || true; shooter_pid=""; }
[ -n "$shots" ] && rm -f "$shots/.shot.xwd"

say "A tampered release: the served installer changed after signing (same size)"
sed -i 's/version 2\.0"/version 6.6"/' "$(find "$releases/installers/stable" -name korvane-demo-setup.sh)"
set +e
env "${updater_env[@]}" "$bin/updater" --product-sku korvane-demo --server "$server" \
  -- "$product/korvane-demo" >"$scratch/tampered.out" 2>&1
tampered=$?
set -e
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

if [ "$status" -ne 0 ] || ! grep -q "version 2.0" "$scratch/updater.out"; then
  echo "The update did not complete or the tampered release was not refused (exit code $status)."
  exit 1
fi
say "Done in $(( $(date +%s) - start )) s after the build: the updater installed the signed 2.0 and started it; it refused the tampered one."
[ -n "$shots" ] && echo "Screenshots: $shots ($(ls "$shots" | wc -l) PNG files)"
exit 0
