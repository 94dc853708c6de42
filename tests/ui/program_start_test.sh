#!/usr/bin/env bash
# quillmark and quillmark-screenshots (which starts the main window the same way) under a virtual
# X server: the main window titled "Quillmark" is painted, the settings file (UTF-16LE with FF FE)
# is written when it closes, and at "Scaling" 192 every window is laid out at twice the size of
# 96. The shipped quillmark shows its window and has none of the tool's options: given
# --screenshot it writes no pictures.
# Usage: program_start_test.sh PATH_TO_QUILLMARK PATH_TO_QUILLMARK_SCREENSHOTS
set -euo pipefail
program=$1
tool=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/setup installs it)"; exit 77; }
command -v xwininfo >/dev/null || { echo "xwininfo is not installed (scripts/setup installs x11-utils)"; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data"
ini="$XDG_DATA_HOME/Tarnwick/Quillmark/quillmark.ini"
screen=(-s "-screen 0 2800x1700x24")
# xvfb-run -a picks a free display by looking, so two started at once may pick the same one:
# the install test, which may run beside this one, starts its search elsewhere.

out=$(xvfb-run -a -n 110 "${screen[@]}" "$tool" --quit-after-first-paint 2>"$home/stderr") || {
  cat "$home/stderr"; echo "quillmark-screenshots failed"; exit 1; }
echo "$out"
grep -q 'first paint of "Quillmark"' <<<"$out" || { echo "no window titled Quillmark was painted"; exit 1; }
[ -f "$ini" ] || { echo "no settings file after closing"; exit 1; }
[ "$(od -An -tx1 -N2 "$ini" | tr -d ' ')" = fffe ] || { echo "settings file is not UTF-16LE with FF FE"; exit 1; }
grep -qa 'A.c.t.i.o.n.I.n.d.e.x' "$ini" || { echo "settings file lacks the window's keys"; exit 1; }

# The program itself: its window is shown; the tool's option names a folder that stays empty.
# Qt also titles a hidden 1 x 1 window after the program: only a viewable one with a class counts.
xvfb-run -a -n 110 "${screen[@]}" bash -c '
  "$1" --screenshot "$2/shots" >"$2/program.log" 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    for id in $(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"Quillmark\": (\".*/\1/p"); do
      if xwininfo -id "$id" | grep -q IsViewable; then
        sleep 1; kill "$pid"; wait "$pid" 2>/dev/null || true; exit 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || { echo "quillmark ended: $(cat "$2/program.log")"; exit 1; }
    sleep 0.2
  done
  kill "$pid"; echo "quillmark showed no window titled Quillmark: $(cat "$2/program.log")"; exit 1
' _ "$program" "$home" || exit 1
echo "quillmark showed its window"
if [ -e "$home/shots" ]; then echo "quillmark took the screenshot option: $(ls "$home/shots")"; exit 1; fi

# PNG width and height from the IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}'; }
for dpi in 96 192; do
  printf '[Display]\r\nScaling=%s\r\n' "$dpi" >"$ini"
  xvfb-run -a -n 110 "${screen[@]}" "$tool" --screenshot "$home/$dpi" >/dev/null 2>"$home/stderr" || {
    cat "$home/stderr"; echo "screenshots at $dpi failed"; exit 1; }
done
small=$(png_size "$home/96/main-page0.png")
large=$(png_size "$home/192/main-page0.png")
echo "main window at 96: $small, at 192: $large"
[ "$small" = 1280x700 ] || { echo "the main window at 96 DPI is not its minimum size 1280x700"; exit 1; }
[ "$large" = 2560x1400 ] || { echo "the main window at 192 DPI is not doubled"; exit 1; }
echo "passed"
