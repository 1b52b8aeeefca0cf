#!/usr/bin/env bash
# busy-cores.sh N command [args...]
#
# Runs the command while N processes started here keep N cores busy, as
# other jobs on a shared machine would (make bench LOAD=N). The busy
# processes are shell loops; they are ended by their process ids when the
# command ends, fails or is interrupted (Ctrl-C, kill), and each also ends
# by itself within a second if this script is gone (killed with -9).
# Prints the ids it started and ended on the error console.
set -u

n=${1:?usage: busy-cores.sh N command [args...]}
shift
case $n in
  '' | *[!0-9]*) echo "busy-cores.sh: N must be a whole number, not '$n'" >&2; exit 2 ;;
esac

pids=()
end_busy() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
    echo "busy-cores: ended the busy processes ${pids[*]}" >&2
    pids=()
  fi
}
trap end_busy EXIT
trap 'end_busy; trap - INT; kill -INT $$' INT
trap 'end_busy; exit 143' TERM HUP

parent=$$
for ((i = 0; i < n; i++)); do
  # about a tenth of a second of work between checks that the script lives
  ( while kill -0 "$parent" 2>/dev/null; do
      for ((j = 0; j < 50000; j++)); do :; done
    done ) &
  pids+=($!)
done
[ "$n" -eq 0 ] || echo "busy-cores: $n busy processes: ${pids[*]}" >&2
# a moment for the scheduler to spread them over the cores
sleep 1
"$@"
