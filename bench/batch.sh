#!/usr/bin/env bash
# zelo batch on 100 photographs made into 800-pixel-wide PNG pictures, with
# one and with two worker processes, at the PNG writer's default level (7)
# and at level 1, against libvips' vipsthumbnail over the same files through
# xargs -P (one process per file, and one per 50 files). The 100 pictures are
# 3000 x 2000 JPEG files (quality 90) made once from the shared photographs
# (crops, flips, tints and a camera's grain, so no two are alike and they
# code like photographs) in bench-data/batch-photos/. Every run is repeated
# REPEAT times (default 3); the table gives the median wall time, the median
# CPU time of all processes (steadier on a busy machine), files per second,
# the size of the outputs, and the ratios of wall times. Outputs are checked:
# 100 files of 800 x 533 each, and zelo's and vips' pictures alike (PSNR).
#   bench/batch.sh [path/to/zelo] [repeat]
set -euo pipefail
cd "$(dirname "$0")/.."
zelo=$(realpath "${1:-build/tools/zelo/zelo}")
repeat=${2:-3}
photos=../shared/data/photos
[ -d "$photos" ] || photos=../../shared/data/photos
for tool in convert identify compare vipsthumbnail xargs "$zelo"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (tools/install-deps.sh --extra)" >&2; exit 1; }
done
data=bench-data/batch-photos
if [ "$(ls "$data"/*.jpg 2>/dev/null | wc -l)" -ne 100 ]; then
  echo "making 100 photographs of 3000 x 2000 in $data ..." >&2
  mkdir -p "$data"
  sources=("$photos"/*.png "$photos"/*.jpg)
  for i in $(seq 0 99); do
    src=${sources[$((i % ${#sources[@]}))]}
    flip=$([ $((i / 4 % 2)) = 1 ] && echo -flop || true)
    convert "$src" -resize 3300x2200^ -gravity center \
      -crop "3000x2000+$(((i * 37) % 150 - 75))+$(((i * 53) % 100 - 50))" +repage $flip \
      -modulate 100,$((90 + i % 20)),$((95 + i % 10)) -attenuate 0.4 +noise Gaussian -quality 90 \
      "$data/photo$(printf %03d "$i").jpg"
  done
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/zelo-batch-bench-XXXXXX")
trap 'rm -rf "$out"' EXIT

# Median wall time and CPU time (user + system of every process) in
# milliseconds of REPEAT runs, each starting with an empty output folder;
# prints "wall cpu".
timed() {
  local folder=$1 walls=() cpus=() start end cpu
  shift
  for _ in $(seq "$repeat"); do
    rm -rf "$folder" && mkdir -p "$folder"
    start=$(date +%s%N)
    /usr/bin/time -o "$out/time" -f '%U %S' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    cpu=$(tail -1 "$out/time")
    walls+=($(((end - start) / 1000000)))
    cpus+=($(awk -v u="${cpu% *}" -v s="${cpu#* }" 'BEGIN { printf "%d", (u + s) * 1000 }'))
  done
  local mid=$(((repeat + 1) / 2))
  echo "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p") $(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")"
}

printf '%s\n' "$PWD/$data"/*.jpg >"$out/list"

check() {  # 100 outputs of 800 x 533 in the folder
  local n
  n=$(ls "$1"/*.png | wc -l)
  [ "$n" = 100 ] || { echo "$1: $n outputs, not 100" >&2; exit 1; }
  [ "$(identify -format '%wx%h\n' "$1"/*.png | sort -u)" = "800x533" ] || { echo "$1: wrong sizes" >&2; exit 1; }
}

declare -A wall
# row NAME LABEL COMMAND...: measures, checks the outputs in $out/NAME, prints a line.
row() {
  local name=$1 label=$2 t
  shift 2
  t=$(timed "$out/$name" "$@")
  check "$out/$name"
  wall[$name]=${t% *}
  printf '%-50s %7d %7d %7.1f %9.1f\n' "$label" "${t% *}" "${t#* }" "$(awk -v ms="${t% *}" 'BEGIN { print 100000 / ms }')" \
    "$(du -sb "$out/$name" | awk '{ print $1 / 1048576 }')"
}

echo "cores: $(nproc), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-50s %7s %7s %7s %9s\n' "100 photos 3000x2000 JPEG -> 800x533 PNG" wall_ms cpu_ms files/s output_MB
row z1 "zelo batch -j 1 ... -- image --fit 800x" "$zelo" batch -j 1 -o "$out/z1/{stem}.png" "$data"/*.jpg -- image --fit 800x
row z2 "zelo batch -j 2 ... -- image --fit 800x" "$zelo" batch -j 2 -o "$out/z2/{stem}.png" "$data"/*.jpg -- image --fit 800x
row f1 "zelo batch -j 1 ... -- image --fit 800x --codec 1" \
  "$zelo" batch -j 1 -o "$out/f1/{stem}.png" "$data"/*.jpg -- image --fit 800x --codec 1
row f2 "zelo batch -j 2 ... -- image --fit 800x --codec 1" \
  "$zelo" batch -j 2 -o "$out/f2/{stem}.png" "$data"/*.jpg -- image --fit 800x --codec 1
for v in "1 1 v1" "2 1 v2" "2 50 v50"; do
  set -- $v
  row "$3" "xargs -P $1 -n $2 vipsthumbnail --size 800x" \
    xargs -a "$out/list" -P "$1" -n "$2" vipsthumbnail --size 800x -o "$out/$3/%s.png"
done
# Both did the same job: the pictures agree (different filters, so not exactly).
worst=$(for f in "$out"/z2/photo00{0,3,7}.png; do
  compare -metric PSNR "$f" "$out/v2/$(basename "$f")" null: 2>&1 || true  # exit 1: they differ
  echo
done | awk 'NF { print $1 }' | sort -n | head -1)

ratio() { awk -v a="${wall[$1]}" -v b="${wall[$2]}" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "zelo -j 1 / -j 2 (PNG level 7, the default): $(ratio z1 z2)   (level 1: $(ratio f1 f2))"
echo "vipsthumbnail -P 2 -n 1 / zelo -j 2:  $(ratio v2 z2) at level 7, $(ratio v2 f2) at level 1 (above 1: zelo is faster)"
echo "vipsthumbnail -P 2 -n 50 / zelo -j 2: $(ratio v50 z2) at level 7, $(ratio v50 f2) at level 1"
echo "lowest PSNR zelo against vips: $worst dB"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
