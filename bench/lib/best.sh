# Sourced by the benchmark scripts: the shortest of a few runs of a command.
# Usage: best COMMAND...   (prints seconds; ends the script when the command
# fails). The number of runs is $rounds (default 5).
best() {
  local b="" t0 t1 t i
  for ((i = 0; i < ${rounds:-5}; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s%N)
    t=$(((t1 - t0) / 1000))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v us="$b" 'BEGIN { printf "%.4f", us / 1e6 }'
}
