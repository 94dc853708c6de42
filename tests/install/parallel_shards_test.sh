#!/bin/bash
# Runs the shard recipe of docs/large-collections.md (its run-shard.sh block, unchanged but for
# the shard size, and its parallel line) over 8 photos in shards of 3, and checks that the outputs
# are the same files, byte for byte, as one run over the whole list: once with the recipe's
# renaming (numbers continue across shards through --start) and once without renaming.
#   parallel_shards_test.sh QUILLMARK_CLI
set -euo pipefail
cli=$(realpath "$1")
src=${QUILLMARK_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
doc=$src/docs/large-collections.md

if ! command -v parallel >/dev/null; then
  echo "SKIP: GNU parallel is not installed (scripts/setup installs the package 'parallel')"
  exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME" "$work/bin"
ln -s "$cli" "$work/bin/quillmark-cli"
export PATH=$work/bin:$PATH

# The block after the "<!-- run-shard.sh" marker, shards of 3 instead of 500.
awk '/^<!-- run-shard.sh/ {m = 1} m && /^```bash$/ {b = 1; next} b && /^```$/ {exit} b {print}' "$doc" \
  | sed 's/^size=500 /size=3 /' >"$work/renaming.sh"
grep -q '^size=3 ' "$work/renaming.sh" || fail "no run-shard.sh block with 'size=500' found in $doc"
grep -q -- "--rename '{o}_{n}{e}'" "$work/renaming.sh" || fail "the run-shard.sh block no longer renames"
sed '/--rename/d' "$work/renaming.sh" >"$work/plain.sh"
# The recipe's own command line, run where the script and the lists are.
run_line=$(grep -m1 '^parallel .*\./run-shard\.sh ::: shard\.\*$' "$doc") ||
  fail "$doc has no local 'parallel ... ./run-shard.sh ::: shard.*' line"

# 8 photos, names with a blank among them, listed and sorted as the recipe does (absolute names).
mkdir -p "$work/photos/a" "$work/photos/b b"
for f in "$src"/samples/*.jpg; do
  cp "$f" "$work/photos/a/"
  cp "$f" "$work/photos/b b/copy of $(basename "$f")"
done
cd "$work"
find "$work/photos" -type f -iname '*.jpg' | LC_ALL=C sort >all.txt
[ "$(wc -l <all.txt)" = 8 ] || fail "expected 8 photos, found $(wc -l <all.txt)"

# compare SCRIPT: one run over everything (as shard 000) against shards of 3 run by parallel.
compare() {
  local script=$1 dir=$work/${1%.sh}
  mkdir -p "$dir/one" "$dir/shards"
  cp all.txt "$dir/one/shard.000"
  install -m 755 "$work/$script" "$dir/one/run-shard.sh"
  install -m 755 "$work/$script" "$dir/shards/run-shard.sh"
  (cd "$dir/one" && ./run-shard.sh shard.000) || fail "$script: the single run failed"
  (cd "$dir/shards" && split --lines=3 --numeric-suffixes --suffix-length=3 "$work/all.txt" shard. &&
    bash -c "$run_line") || fail "$script: a shard failed (see $dir/shards/shards.log)"
  if awk 'NR > 1 && $7 != 0' "$dir/shards/shards.log" | grep .; then fail "$script: a shard failed"; fi
  [ "$(awk 'NR > 1' "$dir/shards/shards.log" | wc -l)" = 3 ] ||
    fail "$script: parallel ran other jobs than the three shards: $(cat "$dir/shards/shards.log")"
  [ -d "$dir/shards/out/002" ] || fail "$script: expected three shard folders"

  local one shards name
  one=$(cd "$dir/one/out/000" && find . -type f -printf '%f\n' | LC_ALL=C sort)
  shards=$(cd "$dir/shards/out" && find . -type f -printf '%f\n' | LC_ALL=C sort)
  [ "$(printf '%s\n' "$one" | wc -l)" = 8 ] || fail "$script: the single run wrote: $one"
  [ "$one" = "$shards" ] || fail "$script: the shards wrote other names than one run:
one run: $one
shards:  $shards"
  while IFS= read -r name; do
    cmp -s "$dir/one/out/000/$name" "$dir/shards/out"/*/"$name" ||
      fail "$script: $name differs between the single run and the shards"
  done <<<"$one"
  echo "$script: 8 outputs in 3 shards, identical to one run"
}

compare renaming.sh
# With renaming the numbers must run on across shards (0001 ... 0008), not restart.
[ -f "$work/renaming/shards/out/002/copy of sony-dsc-p5_DSC00002_0008.jpg" ] ||
  fail "the last shard's last photo is not numbered 0008: $(ls "$work/renaming/shards/out/002")"
compare plain.sh
