#!/usr/bin/env bash
# Start-up time of the window program: from the moment the process is started to the first paint
# of its main window, with a settings file present, on one virtual X server.
#
#   bench/gui_startup.sh [QUILLMARK_SCREENSHOTS] [RUNS]
#
# QUILLMARK_SCREENSHOTS defaults to build/release/ui/quillmark-screenshots, the build's tool that
# starts the main window as quillmark does; RUNS to 10. Prints each run and the median in
# milliseconds. The tool's --quit-after-first-paint prints the steady-clock time of that paint;
# the start time is taken on the same clock right before the process is started.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/release/ui/quillmark-screenshots}
runs=${2:-10}
work=$(mktemp -d /tmp/bench-gui.XXXXXX)
export XDG_DATA_HOME="$work/data"
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=$display

# A first run writes the settings file; later runs start with it present.
"$program" --quit-after-first-paint >/dev/null 2>&1

python3 - "$program" "$runs" <<'PY'
import re, statistics, subprocess, sys, time
program, runs = sys.argv[1], int(sys.argv[2])
times = []
for i in range(runs):
    start = time.monotonic_ns()
    out = subprocess.run([program, "--quit-after-first-paint"], capture_output=True, text=True,
                         check=True).stdout
    painted = int(re.search(r"at (\d+) ns", out).group(1))
    times.append((painted - start) / 1e6)
    print(f"run {i + 1}: {times[-1]:.1f} ms")
print(f"median of {runs}: {statistics.median(times):.1f} ms (min {min(times):.1f}, max {max(times):.1f})")
PY
