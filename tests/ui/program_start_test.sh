#!/usr/bin/env bash
# quillmark under a virtual X server: it shows its window titled "Quillmark", writes its settings
# file (UTF-16LE with FF FE) when it closes, and at "Scaling" 192 lays out every window at twice
# the size of 96. Usage: program_start_test.sh PATH_TO_QUILLMARK
set -euo pipefail
program=$1
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/setup installs it)"; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data"
ini="$XDG_DATA_HOME/Tarnwick/Quillmark/quillmark.ini"
screen=(-s "-screen 0 2800x1700x24")

out=$(xvfb-run -a "${screen[@]}" "$program" --quit-after-first-paint 2>"$home/stderr") || {
  cat "$home/stderr"; echo "quillmark failed"; exit 1; }
echo "$out"
grep -q 'first paint of "Quillmark"' <<<"$out" || { echo "no window titled Quillmark was painted"; exit 1; }
[ -f "$ini" ] || { echo "no settings file after closing"; exit 1; }
[ "$(od -An -tx1 -N2 "$ini" | tr -d ' ')" = fffe ] || { echo "settings file is not UTF-16LE with FF FE"; exit 1; }
grep -qa 'A.c.t.i.o.n.I.n.d.e.x' "$ini" || { echo "settings file lacks the window's keys"; exit 1; }

# PNG width and height from the IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}'; }
for dpi in 96 192; do
  printf '[Display]\r\nScaling=%s\r\n' "$dpi" >"$ini"
  xvfb-run -a "${screen[@]}" "$program" --screenshot "$home/$dpi" >/dev/null 2>"$home/stderr" || {
    cat "$home/stderr"; echo "screenshots at $dpi failed"; exit 1; }
done
small=$(png_size "$home/96/main-page0.png")
large=$(png_size "$home/192/main-page0.png")
echo "main window at 96: $small, at 192: $large"
[ "$small" = 1280x700 ] || { echo "the main window at 96 DPI is not its minimum size 1280x700"; exit 1; }
[ "$large" = 2560x1400 ] || { echo "the main window at 192 DPI is not doubled"; exit 1; }
echo "passed"
