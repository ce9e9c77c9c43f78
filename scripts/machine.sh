# shellcheck shell=bash
# Sourced: what this machine can run of the Windows program.

# The product is 32-bit, so its i686 build always compiles and links. Its
# tests need a machine that runs 32-bit code (Wine's 32-bit loader is an i386
# Linux program); where the kernel refuses that, the same sources are built
# for x86_64 as well and that build's programs run under the 64-bit loader.
windows_test_arch() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi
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
