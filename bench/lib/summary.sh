# Sourced by the benchmark scripts: one line per figure for the table that
# scripts/bench prints at the end of the run.
# Usage: summary FIGURE OURS PEER PEERS_FIGURE VALUE TARGET
#   VALUE is what the target judges (a ratio, or a figure of our own when the
#   target is an absolute one), TARGET "<= 1.30", ">= 0.95" and the like.
summary() {
  local figure=$1 ours=$2 peer=$3 theirs=$4 value=$5 target=$6 holds
  holds=$(awk -v v="$value" -v t="$target" 'BEGIN {
    split(t, a, " "); x = v + 0; y = a[2] + 0
    ok = (a[1] == "<=" && x <= y) || (a[1] == ">=" && x >= y) || (a[1] == "<" && x < y) || (a[1] == ">" && x > y)
    print ok ? "yes" : "NO" }')
  [ -n "${KESTRUN_BENCH_SUMMARY:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$figure" "$ours" "$peer" "$theirs" "$value" "$target" "$holds" \
    >>"$KESTRUN_BENCH_SUMMARY"
}
