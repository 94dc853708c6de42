#!/usr/bin/env bash
# A metadata-only change of the camera JPEGs: quillmark-cli exif --set author=X against exiv2
# and exiftool making the same change on copies of the same files.
#
#   bench/exif_edit.sh [CLI] [RUNS]
#
# CLI defaults to build/release/cli/quillmark-cli, RUNS (per file and tool) to 5. The files are
# the camera JPEGs of the corpus (jpeg-makernotes, gps, xmp-iptc, orientation, large) that all
# three tools accept. Every run works on a fresh copy (the copy is not timed) and is measured
# from start to exit of the tool: wall time, and CPU time (user + system, from the kernel's
# accounting of the child), which is the figure to compare on a busy machine. Printed per tool:
# the median over the files of each file's median run, the mean of those, and the slowest file.
#   quillmark   quillmark-cli exif --set author=X FILE
#   exiv2       exiv2 -M"set Exif.Image.Artist X" FILE
#   exiftool    exiftool -overwrite_original -Artist=X FILE
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quillmark-cli}
runs=${2:-5}
corpus=${QUILLMARK_TESTDATA:-../shared/testdata}

work=$(mktemp -d /tmp/bench-exif-edit.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
for folder in jpeg-makernotes gps xmp-iptc orientation large; do
  find "$corpus/$folder" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -exec cp {} "$work/in/" \;
done
chmod u+w "$work"/in/*

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$work" "$runs" "$cli" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

work, runs, cli = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tools = [
    ("quillmark", [cli, "exif", "--set", "author=X"]),
    ("exiv2", ["exiv2", "-M", "set Exif.Image.Artist X"]),
    ("exiftool", ["exiftool", "-overwrite_original", "-Artist=X"]),
]
copy = os.path.join(work, "copy.jpg")

def run(command, source):
    shutil.copyfile(source, copy)
    start = time.perf_counter()
    child = subprocess.Popen(command + [copy], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode == 0, wall, usage.ru_utime + usage.ru_stime

files = sorted(os.path.join(work, "in", name) for name in os.listdir(os.path.join(work, "in")))
refused = {name: [os.path.basename(f) for f in files if not run(command, f)[0]]
           for name, command in tools}
for name, names in refused.items():
    if names:
        print(f"{name} refuses: {', '.join(names)}")
skip = {n for names in refused.values() for n in names}
files = [f for f in files if os.path.basename(f) not in skip]
print(f"bench/exif_edit.sh: {len(files)} camera JPEGs, {runs} runs each, {os.cpu_count()} processors")
print(f"{'tool':10} {'wall median':>12} {'mean':>9} {'slowest':>9}   {'CPU median':>11} {'mean':>9}")
for name, command in tools:
    walls, cpus = [], []
    for f in files:
        results = [run(command, f) for _ in range(runs)]
        walls.append(statistics.median(r[1] for r in results) * 1000)
        cpus.append(statistics.median(r[2] for r in results) * 1000)
    print(f"{name:10} {statistics.median(walls):9.2f} ms {statistics.mean(walls):6.2f} ms "
          f"{max(walls):6.2f} ms   {statistics.median(cpus):8.2f} ms {statistics.mean(cpus):6.2f} ms")
EOF
