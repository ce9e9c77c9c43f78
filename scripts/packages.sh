# shellcheck shell=bash
# Sourced by the scripts that install what they need: the one check for
# missing Debian packages and the one way to install them. Sets SUDO (empty
# for root) for the caller's other apt calls.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# install_missing PACKAGE...: installs those that are not installed; apt is
# asked only when one is missing. A package of the i386 architecture
# (NAME:i386) adds that architecture first. Reports on standard error.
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
  $SUDO apt-get update -q >&2
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}
