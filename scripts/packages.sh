# shellcheck shell=bash
# Sourced by the scripts that install what they need: the one check for
# missing Debian packages and the one way to install them. Sets SUDO (empty
# for root) for the caller's other apt calls.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# install_missing PACKAGE...: installs those that are not installed; apt is
# asked only when one is missing. A package of the i386 architecture
# (NAME:i386) adds that architecture first. Reports on standard error; when
# apt cannot fetch or install a package, stops the calling script at once with
# one line that names it (apt's own report is kept in a file).
install_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}" >&2
  case " ${missing[*]} " in
    *:i386\ *)
      dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
      ;;
  esac
  local report
  report=$(mktemp "${TMPDIR:-/tmp}/korvane-apt.XXXXXX")
  echo "  updating the package lists" >&2
  if ! apt_serialised apt-get update -q >"$report" 2>&1; then
    packages_failed "$report" "the package lists could not be updated (apt-get update)"
  fi
  # Shown as it goes, one line a package: an install of many takes minutes.
  local listed apt
  listed=$(stat -c %s "$report")
  apt_serialised apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$report" 2>&1 &
  apt=$!
  tail -c +"$((listed + 1))" -f --pid="$apt" "$report" |
    sed -n -u -E 's/^Get:[0-9]+ [^ ]+ [^ ]+ [^ ]+ ([^ ]+) .*/  fetching \1/p; s/^Setting up ([^ ]+) .*/  setting up \1/p' >&2 || true
  if ! wait "$apt"; then
    local named
    named=$(sed -nE "s/^E: (Unable to locate package|Package '?)([^ ']+).*/\2/p; s/^E: Failed to fetch .*\/([^/_]+)_[^/]*\$/\1/p" "$report" |
            sort -u | tr '\n' ' ')
    packages_failed "$report" "could not install ${named:-${missing[*]}}"
  fi
  rm -f "$report"
}

# apt_serialised COMMAND...: runs an apt command (as root) once no other of
# ours runs one: the test command installs packages while its Windows side
# already builds, and apt refuses a second caller instead of waiting. The lock
# is dpkg's own folder, which every Debian system has: no lock file is left
# behind (apt's locks are of another kind and do not meet this one).
apt_serialised() {
  $SUDO flock /var/lib/dpkg "$@"
}

# packages_failed REPORT WHAT: the one line, then stop.
packages_failed() {
  local kept="${TMPDIR:-/tmp}/korvane-apt-failure.log"
  mv -f "$1" "$kept"
  echo "packages: $2; check the network and the apt sources (/etc/apt), then run again (apt's report: $kept)" >&2
  exit 1
}
