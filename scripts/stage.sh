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

# The process groups of the stages running now. A stage runs in a group of
# its own, so that SIGTERM or Ctrl-C to the script that sourced this ends the
# whole stage with it, whatever the stage started in the background (apt, a
# build, a server), instead of leaving it running as an orphan.
korvane_stage_groups=()
stage_stop_running() {
  local group
  for group in "${korvane_stage_groups[@]}"; do
    kill -TERM -- "-$group" 2>/dev/null || true
  done
}

stage() {
  local name=$1 started=$SECONDS rc=0 cpu report group
  shift
  # Set here, not when sourced: a stage also runs in background parts (a
  # subshell starts without its parent's traps).
  trap 'stage_stop_running; exit 143' TERM
  trap 'stage_stop_running; exit 130' INT
  report=$(mktemp "${TMPDIR:-/tmp}/korvane-times.XXXXXX")
  # The command runs in a subshell that stops at its first failure; the
  # status is taken with errexit off, never with "||", which would switch it
  # off inside the command's functions too. Call stage plainly, never in an
  # "if", "||" or "&&". An outer subshell takes the times: its children are
  # the command's processes alone, whereas this shell may meanwhile reap a
  # background part whose whole CPU would land in this stage.
  # The stage's group is not the terminal's: it reads nothing from it, and
  # Ctrl-C reaches it through the trap above.
  set +e
  set -m
  (
    (set -e; "$@")
    status=$?
    times >"$report"
    exit "$status"
  ) </dev/null &
  group=$!
  set +m
  korvane_stage_groups+=("$group")
  wait "$group"
  rc=$?
  local others=() other
  for other in "${korvane_stage_groups[@]}"; do
    [ "$other" = "$group" ] || others+=("$other")
  done
  korvane_stage_groups=("${others[@]}")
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
