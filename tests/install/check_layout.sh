#!/usr/bin/env bash
# Checks an installed tree (from `cmake --install` or an unpacked package)
# against what its own programs expect of it:
#   - every absolute path to one of the tree's programs or scripts that the
#     sources of the programs and the library hold (with --sources DIR, the
#     project's top), or an installed script (the paths by which they start one
#     another), names that program in the tree;
#   - every start name (a link) points to a program beside it, and the sources
#     know the name;
#   - the libraries the programs need that the tree brings lie in a folder the
#     loader searches by default, under their soname, and no program or library
#     carries a library search path of its own;
#   - every program and start name has its manual page, and every manual page
#     renders without a warning from the manual's formatter;
#   - the public header is installed (with --dev);
#   - the README's table of installed programs lists exactly the tree's ones
#     (with --readme FILE).
# With --paths-only only the first check runs: for a tree whose programs are
# links into a build (the demo's appliance), not installed files.
# Usage: check_layout.sh ROOT [--sources DIR] [--dev] [--readme FILE] [--paths-only]
set -uo pipefail
root=${1:?usage: check_layout.sh ROOT [--sources DIR] [--dev] [--readme FILE] [--paths-only]}
shift
dev=0
paths_only=0
readme=
sources=
while [ $# -gt 0 ]; do
  case $1 in
    --dev) dev=1 ;;
    --paths-only) paths_only=1 ;;
    --readme) readme=$2; shift ;;
    --sources) sources=$(realpath "$2"); shift ;;
    *) echo "check_layout: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$readme" ]; then
  readme=$(realpath "$readme") && [ -f "$readme" ] || { echo "check_layout: no README at $readme" >&2; exit 2; }
fi
cd "$root" || exit 2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The tree's programs and scripts: everything in a folder named bin or sbin.
declare -A program_at  # name -> path in the tree (from /)
mapfile -t programs < <(find . \( -type f -o -type l \) -path '*bin/*' | sed 's|^\.||' | sort)
[ ${#programs[@]} -gt 0 ] || fail "no programs in $root"
for p in "${programs[@]}"; do
  name=${p##*/}
  [ -n "${program_at[$name]:-}" ] && fail "$name is installed twice: ${program_at[$name]} and $p"
  program_at[$name]=$p
done
declare -A program_dirs=([/bin]=1 [/sbin]=1 [/usr/bin]=1 [/usr/sbin]=1 [/usr/local/bin]=1 [/usr/local/sbin]=1)
for p in "${programs[@]}"; do program_dirs[${p%/*}]=1; done

is_elf() { [ "$(head -c4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }
mapfile -t files < <(find . -type f | sed 's|^\.||' | sort)

# 1. Fixed paths to the tree's programs: string literals of the programs' and
# the library's sources (a compiler may split or merge such texts in the
# binaries), and the text of installed scripts.
fixed_paths() {
  if [ -n "$sources" ]; then
    (cd "$sources" && find . \( -path ./tests -o -path ./bench -o -path './build*' -o -path ./.git \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 grep -HoE '"/[A-Za-z0-9_.+/-]+' |
      sed 's|^\./||; s|:"|\t|')
  fi
  for f in "${files[@]}"; do
    case $f in /usr/share/*|/usr/include/*) continue ;; esac
    is_elf ".$f" || grep -IHoE '/[A-Za-z0-9_.+/-]+' ".$f" | sed 's|^\.||; s|:|\t|'
  done
}
checked=0
while IFS=$'\t' read -r origin text; do
  name=${text##*/}
  [ -n "$name" ] && [ -n "${program_at[$name]:-}" ] || continue
  # The path is the longest tail of the text in a program folder: the standby
  # copy "/mnt/ram/usr/local/sbin/x" names "/usr/local/sbin/x".
  path=$text
  while :; do
    dir=${path%/*}
    [ -n "$dir" ] && [ -n "${program_dirs[$dir]:-}" ] && break
    rest=${path#/*/}
    [ "$rest" = "$path" ] && { path=; break; }
    path=/$rest
  done
  [ -n "$path" ] || continue
  checked=$((checked + 1))
  if [ ! -x ".$path" ] || [ -d ".$path" ]; then
    fail "$origin starts $path, but the tree has $name at ${program_at[$name]}"
  fi
done < <(fixed_paths | sort -u)
[ "$checked" -gt 0 ] || fail "no source or script names a program of the tree (wrong --sources?)"

if [ "$paths_only" -eq 1 ]; then
  [ "$failures" -eq 0 ] || { echo "check_layout: $failures problem(s) in $root" >&2; exit 1; }
  echo "check_layout: $checked fixed paths to the ${#programs[@]} programs of $root checked"
  exit 0
fi

# 2. Start names: links to a program beside them, whose sources (or, without
# them, whose binary) hold the name.
knows_name() {
  if [ -n "$sources" ]; then
    (cd "$sources" && grep -rqF --include='*.cpp' --include='*.h' --exclude-dir=tests --exclude-dir=bench \
      --exclude-dir='build*' "\"$1" .)
  else
    grep -qF "$1" < <(strings -a "$2")
  fi
}
for p in "${programs[@]}"; do
  [ -L ".$p" ] || continue
  target=$(readlink ".$p")
  name=${p##*/}
  case $target in
    */*) fail "$p links to $target, not to a program beside it" ;;
    *) if [ ! -f ".${p%/*}/$target" ]; then
         fail "$p links to $target, which is not installed"
       elif ! knows_name "$name" ".${p%/*}/$target"; then
         fail "$p starts $target, which does not know the name $name"
       fi ;;
  esac
done

# 3. Libraries: where the loader finds them, no private search paths.
loader_dir='^/(usr/)?lib(/[a-z0-9_]+-linux-gnu[a-z]*)?$'
declare -A entry_at  # name -> its paths in the tree (files and links)
while read -r e; do entry_at[${e##*/}]+="$e "; done < <(find . \( -type f -o -type l \) | sed 's|^\.||')
for f in "${files[@]}"; do
  is_elf ".$f" || continue
  dyn=$(readelf -d ".$f" 2>/dev/null)
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dyn"; then
    fail "$f carries a library search path: $(grep -E 'RPATH|RUNPATH' <<<"$dyn" | sed 's/.*: //')"
  fi
  while read -r needed; do
    [ -n "${entry_at[$needed]:-}" ] || continue  # a system library
    for lib in ${entry_at[$needed]}; do
      [[ ${lib%/*} =~ $loader_dir ]] || fail "$f needs $needed, installed at $lib where the loader does not look"
      soname=$(readelf -d ".$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "$soname" = "$needed" ] || fail "$lib has the soname '$soname', $f needs $needed"
    done
  done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn")
done

# 4. Manual pages: one for each program and start name (a link to its
# program's page is one), each rendered as lintian does, warnings shown.
for p in "${programs[@]}"; do
  name=${p##*/}
  pages=(usr/share/man/man[1-8]/"$name".[1-8].gz)
  [ -e "${pages[0]}" ] || fail "$p has no manual page (usr/share/man/man?/$name.?.gz)"
done
pages_checked=0
while read -r page; do
  pages_checked=$((pages_checked + 1))
  if ! warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null); then
    fail "man cannot render $page: $warnings"
  elif [ -n "$warnings" ]; then
    fail "$page renders with warnings:"$'\n'"$warnings"
  fi
done < <(find usr/share/man -name '*.gz' 2>/dev/null | sort)

# 5. The header for developers.
if [ "$dev" -eq 1 ] && [ ! -f usr/include/kestrun_bin.h ]; then
  fail "the public header is not installed at /usr/include/kestrun_bin.h"
fi

# 6. The README's table: one row per installed program and start name.
if [ -n "$readme" ]; then
  listed=$(awk '/^## /{inside = ($0 == "## Installing on the appliance")} inside' "$readme" |
    grep -oE '^\| `/usr/local/s?bin/[^`]+`' | sed 's/^| `//; s/`$//' | sort)
  installed=$(printf '%s\n' "${programs[@]}" | grep '^/usr/local/' | sort)
  if [ "$listed" != "$installed" ]; then
    fail "the README's table of installed programs differs from the tree (< README, > tree):"
    diff <(echo "$listed") <(echo "$installed") >&2
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "check_layout: $failures problem(s) in $root" >&2
  exit 1
fi
echo "check_layout: ${#programs[@]} programs and start names, $checked fixed paths to them and $pages_checked manual pages checked"
