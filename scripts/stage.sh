# shellcheck shell=bash
# Sourced: stage NAME COMMAND... runs the command and prints one line with
# how long it took, in wall-clock and CPU seconds (or that it failed), on the
# terminal of the script that sourced this first, even from a background part
# whose output goes to a log. A failed command fails the stage, and with it
# (set -e) the caller.
if [ -z "${KORVANE_STAGE_FD_OPEN:-}" ]; then
  exec 7>&2
  export KORVANE_STAGE_FD_OPEN=1
fi

# children_cpu_seconds: sets cpu_seconds to the CPU seconds (user + system) of
# this shell's finished children. "times" must run in this shell itself, not
# in a command substitution, whose subshell has children of its own.
children_cpu_seconds() {
  local report
  report=$(mktemp "${TMPDIR:-/tmp}/korvane-times.XXXXXX")
  times >"$report"
  cpu_seconds=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%d\n", total }' "$report")
  rm -f "$report"
}

stage() {
  local name=$1 started=$SECONDS rc=0 cpu report
  shift
  report=$(mktemp "${TMPDIR:-/tmp}/korvane-times.XXXXXX")
  # The command runs in a subshell that stops at its first failure; the
  # status is taken with errexit off, never with "||", which would switch it
  # off inside the command's functions too. Call stage plainly, never in an
  # "if", "||" or "&&". An outer subshell takes the times: its children are
  # the command's processes alone, whereas this shell may meanwhile reap a
  # background part whose whole CPU would land in this stage.
  set +e
  (
    (set -e; "$@")
    status=$?
    times >"$report"
    exit "$status"
  )
  rc=$?
  set -e
  cpu=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%d\n", total }' "$report")
  rm -f "$report"
  local took=$((SECONDS - started))
  if [ "$rc" -eq 0 ]; then
    printf '== stage %-34s %4d s (%d min %02d s), %d s of CPU\n' "$name:" "$took" $((took / 60)) $((took % 60)) "${cpu:-0}" >&7
  else
    printf '== stage %-34s FAILED after %d s (exit %d)\n' "$name:" "$took" "$rc" >&7
  fi
  return "$rc"
}
