#!/usr/bin/env bash
# Best-compression PNG of the large camera photos: quillmark-cli convert IN out.png against
# ImageMagick's convert IN out.png, and the file size against an older quillmark-cli.
#
#   bench/png_best.sh [CLI] [RUNS] [OLD_CLI]
#
# CLI defaults to build/release/cli/quillmark-cli, RUNS (per photo and tool) to 3. OLD_CLI, a
# build from before PNG went through libdeflate (commit fbb6390 or older), runs once per photo
# for its size; without it the sizes are not compared. The two tools take turns on each photo,
# so that both see the same load. Each run is measured from
# start to exit: wall time, and CPU time (user + system of the child). Printed per photo: the
# median wall and CPU time of each tool, quillmark's wall time over ImageMagick's, and the sizes
# (quillmark's over the old one's: at most 1 means no larger).
#
#   bench/png_best.sh --threads [CLI] [JOBS] [COUNT]
#
# The most threads of `CLI process --jobs JOBS` (default 2) while it writes best-compression PNGs
# of the first COUNT (default 4) large photos, read from /proc/PID/status every 2 ms, and its wall
# time: the deflate threads of all workers come from one pool of one thread per core.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --threads ]; then
  cli=${2:-build/release/cli/quillmark-cli}
  jobs=${3:-2}
  count=${4:-4}
  corpus=${QUILLMARK_TESTDATA:-../shared/testdata}
  work=$(mktemp -d /tmp/bench-png-threads.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/python3 - "$work" "$cli" "$jobs" "$count" "$corpus/large" <<'EOF'
import glob, os, subprocess, sys, time

work, cli, jobs, count, folder = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
photos = sorted(glob.glob(os.path.join(folder, "*.jpg")))[:count]
command = [cli, "process", "--defaults", "--format=png", "--png-best", "--jobs=" + jobs,
           "--overwrite=all", "-o", os.path.join(work, "out")] + photos
print(" ".join(command[1:7]) + " -o OUT " + " ".join(os.path.basename(p) for p in photos))
start = time.perf_counter()
child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while child.poll() is None:
    try:
        with open("/proc/%d/status" % child.pid) as status:
            for line in status:
                if line.startswith("Threads:"):
                    peak = max(peak, int(line.split()[1]))
    except (FileNotFoundError, ProcessLookupError):
        pass
    time.sleep(0.002)
wall = time.perf_counter() - start
if child.returncode != 0:
    sys.exit("failed: " + " ".join(command))
print("peak threads: %d, wall: %.2f s" % (peak, wall))
EOF
  exit 0
fi

cli=${1:-build/release/cli/quillmark-cli}
runs=${2:-3}
old=${3:--}
corpus=${QUILLMARK_TESTDATA:-../shared/testdata}

work=$(mktemp -d /tmp/bench-png-best.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work" "$runs" "$cli" "$old" "$corpus/large" <<'EOF'
import glob, os, statistics, subprocess, sys, time

work, runs, cli, old, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]

def run(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return wall, usage.ru_utime + usage.ru_stime

print("%-34s %15s %15s %6s %9s %9s %9s %6s" % (
    "photo", "magick wall/cpu", "quill wall/cpu", "ratio", "magick MB", "quill MB", "old MB",
    "q/old"))
ratios, size_ratios = [], []
for photo in sorted(glob.glob(os.path.join(folder, "*.jpg"))):
    out = {tool: os.path.join(work, tool + ".png") for tool in ("magick", "quill", "old")}
    times = {"magick": [], "quill": []}
    for _ in range(runs):
        times["magick"].append(run(["convert", photo, out["magick"]]))
        times["quill"].append(run([cli, "convert", photo, out["quill"]]))
    med = {tool: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v))
           for tool, v in times.items()}
    ratio = med["quill"][0] / med["magick"][0]
    ratios.append(ratio)
    old_mb = "-"
    size_ratio = "-"
    quill_size = os.path.getsize(out["quill"])
    if old != "-":
        run([old, "convert", photo, out["old"]])
        old_size = os.path.getsize(out["old"])
        old_mb = "%.3f" % (old_size / 1e6)
        size_ratios.append(quill_size / old_size)
        size_ratio = "%.4f" % size_ratios[-1]
    print("%-34s %7.2f/%6.2fs %7.2f/%6.2fs %6.2f %9.3f %9.3f %9s %6s" % (
        os.path.basename(photo)[:34], med["magick"][0], med["magick"][1], med["quill"][0],
        med["quill"][1], ratio, os.path.getsize(out["magick"]) / 1e6, quill_size / 1e6, old_mb,
        size_ratio), flush=True)
print("wall time over ImageMagick's: median %.2f, worst %.2f" % (statistics.median(ratios),
                                                                  max(ratios)))
if size_ratios:
    print("size over the old one's: worst %.4f" % max(size_ratios))
EOF
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
