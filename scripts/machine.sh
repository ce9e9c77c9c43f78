# shellcheck shell=bash
# Sourced: what this machine can run of the Windows program.

# The product is 32-bit, so its i686 build always compiles and links. Its
# tests need a machine that runs 32-bit code (Wine's 32-bit loader is an i386
# Linux program); where the kernel refuses that, the same sources are built
# for x86_64 as well and that build's programs run under the 64-bit loader.
windows_test_arch() {
  if [ -n "${KORVANE_WINDOWS_TEST_ARCH:-}" ]; then echo "$KORVANE_WINDOWS_TEST_ARCH"; return; fi
  if runs_32bit_code || /usr/lib/wine/wine --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi
}

# runs_32bit_code: whether the kernel starts an i386 program. The probe is
# the smallest such program, 91 bytes that only call exit(0); it needs no
# package, so the answer is the same before Wine is installed and after.
runs_32bit_code() {
  local probe rc=0
  probe=$(mktemp "${TMPDIR:-/tmp}/korvane-i386.XXXXXX")
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00%b%b%b%b%b' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00' \
    '\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5b\x00\x00\x00\x5b\x00\x00\x00' \
    '\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\x31\xc0\x40\x31\xdb\xcd\x80' >"$probe"
  chmod 700 "$probe"
  "$probe" 2>/dev/null || rc=$?
  rm -f "$probe"
  [ "$rc" -eq 0 ]
}

# The Wine loader for the programs of windows_test_arch.
windows_test_loader() {
  case "$(windows_test_arch)" in
    i686) echo /usr/lib/wine/wine ;;
    *) echo /usr/lib/wine/wine64 ;;
  esac
}

# The Windows builds this machine makes: the product, and the test build
# where that is another one.
windows_arches() {
  local run_arch
  run_arch=$(windows_test_arch)
  if [ "$run_arch" = i686 ]; then echo i686; else echo i686 "$run_arch"; fi
}
