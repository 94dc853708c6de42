#!/usr/bin/env bash
# The standard batch job on the large camera photos, by quillmark-cli process against ImageMagick
# and libvips doing the same work on copies of the same files.
#
#   bench/batch.sh [CLI] [FOLDER]        RUNS=N (default 5) runs per tool
#
# CLI defaults to build/release/cli/quillmark-cli, FOLDER to large/ of the test corpus. The job:
# orientation from EXIF, shrink to fit 1600 x 1200 with Lanczos, a text watermark at the bottom
# right, the EXIF author (quillmark only; the others cannot set it), JPEG quality 90, all cores.
# Each tool runs RUNS times on fresh copies, the tools taking turns round by round so that a
# change in the machine's load falls on all of them; every run is timed with /usr/bin/time -v.
# Printed per run: wall seconds, photos per second, user and system CPU seconds, peak resident
# memory; then the median of each tool and the ratios of quillmark's medians to the others'.
#   quillmark   quillmark-cli process (one worker per processor), full-size decode
#   q-fast      the same with --fast (reduced-scale decode where the shrink allows it)
#   mogrify     ImageMagick: mogrify -auto-orient -resize 1600x1200 -annotate ... -quality 90
#   vips-full   libvips with a full-size decode: resize with lanczos3, then autorot (no text)
#   vipsthumb   vipsthumbnail: reduced-scale decode, no text (libvips' fastest path)
# A tool that is not installed is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quillmark-cli}
folder=${2:-${QUILLMARK_TESTDATA:-../shared/testdata}/large}
text="Copyright (c) 2016 by My company"
runs=${RUNS:-5}

work=$(mktemp -d /tmp/bench-batch.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
cp "$folder"/*.jpg "$work/in/"
count=$(ls "$work/in" | wc -l)

echo "bench/batch.sh: $count photos from $folder, $(nproc) processors"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %8s %9s %8s %8s %9s\n' tool wall photos/s user sys peak-MiB

measure() {  # measure NAME COMMAND...: one timed run, its figures appended to $work/NAME.runs
  local name=$1
  shift
  rm -rf "$work/out" "$work/copy"
  mkdir -p "$work/out"
  cp -r "$work/in" "$work/copy"
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    return 1
  }
  local wall user sys peak
  wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
  user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
  sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
  peak=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$work/time.txt")
  local rate
  rate=$(echo "$count / $wall" | bc -l)
  printf '%-10s %8.2f %9.2f %8.2f %8.2f %9s\n' "$name" "$wall" "$rate" "$user" "$sys" "$peak"
  echo "$rate $peak $user $sys" >>"$work/$name.runs"
}

median() {  # median COLUMN FILE
  sort -g -k"$1","$1" "$2" | awk -v c="$1" '{v[NR] = $c} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

quillmark() {
  "$cli" process --defaults -q -o "$work/out" --overwrite all --orient exif \
    --resize 1600x1200 --resampler Lanczos --watermark-text "$text" --font "DejaVu Sans" \
    --font-size 24 --position "Bottom Right" --exif-author "Ann Example" --format jpeg \
    --quality 90 "$work"/copy/*.jpg
}

im_mogrify() {
  mogrify -path "$work/out" -auto-orient -filter Lanczos -resize 1600x1200 \
    -font DejaVu-Sans -pointsize 24 -fill white -gravity SouthEast -annotate +3+3 "$text" \
    -quality 90 "$work"/copy/*.jpg
}

vips_full() {
  # One file after the other (libvips spreads each over the processors itself): decode at full
  # size, shrink with lanczos3, then turn the small picture by its orientation. No text.
  local f w h o scale
  for f in "$work"/copy/*.jpg; do
    w=$(vipsheader -f width "$f")
    h=$(vipsheader -f height "$f")
    o=$(vipsheader -f orientation "$f" 2>/dev/null || echo 1)
    if [ "$o" -ge 5 ] 2>/dev/null; then
      read -r w h <<<"$h $w"
    fi
    scale=$(echo "s1 = 1600 / $w; s2 = 1200 / $h; if (s1 < s2) s1 else s2" | bc -l)
    vips resize "$f" "$work/small.v" "$scale" --kernel lanczos3
    vips autorot "$work/small.v" "$work/out/$(basename "$f")[Q=90]"
  done
}

vips_thumb() {
  vipsthumbnail --size 1600x1200 -o "$work/out/%s.jpg[Q=90]" "$work"/copy/*.jpg
}

quillmark_fast() {
  "$cli" process --defaults -q -o "$work/out" --overwrite all --orient exif \
    --resize 1600x1200 --resampler Lanczos --fast --watermark-text "$text" --font "DejaVu Sans" \
    --font-size 24 --position "Bottom Right" --exif-author "Ann Example" --format jpeg \
    --quality 90 "$work"/copy/*.jpg
}

export cli work text
export -f quillmark quillmark_fast im_mogrify vips_full vips_thumb

tools=(quillmark q-fast)
declare -A commands=([quillmark]=quillmark [q-fast]=quillmark_fast [mogrify]=im_mogrify
  [vips-full]=vips_full [vipsthumb]=vips_thumb)
if command -v mogrify >/dev/null; then tools+=(mogrify); else echo "mogrify not installed: skipped"; fi
if command -v vips >/dev/null; then tools+=(vips-full); else echo "vips not installed: skipped"; fi
if command -v vipsthumbnail >/dev/null; then
  tools+=(vipsthumb)
else
  echo "vipsthumbnail not installed: skipped"
fi

for run in $(seq 1 "$runs"); do
  for tool in "${tools[@]}"; do
    measure "$tool" bash -c "${commands[$tool]}"
  done
done

workers=$(nproc)
echo
echo "median of $runs runs (peak MiB per worker: quillmark runs $workers workers in one process)"
printf '%-10s %9s %9s %8s %8s %10s\n' tool photos/s peak-MiB user sys MiB/worker
declare -A rate
for tool in "${tools[@]}"; do
  f="$work/$tool.runs"
  rate[$tool]=$(median 1 "$f")
  peak=$(median 2 "$f")
  per_worker=-
  case $tool in quillmark | q-fast) per_worker=$(echo "$peak / $workers" | bc) ;; esac
  printf '%-10s %9.2f %9.0f %8.2f %8.2f %10s\n' "$tool" "${rate[$tool]}" "$peak" \
    "$(median 3 "$f")" "$(median 4 "$f")" "$per_worker"
done

echo
echo "ratios of medians (photos/s of the row over the column's)"
printf '%-10s' ''
for tool in "${tools[@]}"; do printf ' %9s' "$tool"; done
echo
for mine in quillmark q-fast; do
  printf '%-10s' "$mine"
  for tool in "${tools[@]}"; do printf ' %9.2f' "$(echo "${rate[$mine]} / ${rate[$tool]}" | bc -l)"; done
  echo
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
