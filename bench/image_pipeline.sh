#!/usr/bin/env bash
# Whole-program pipeline on the shared photographs: load, resample to 60 %,
# sharpen, save, as one command line each, for zelo image, ImageMagick's
# convert and libvips' vips (resize and sharpen are two vips commands with
# the native .v format between them). Pictures go in and out as binary PPM,
# which all three read and write without a codec of note. The photographs
# are small, so each is also run enlarged four times (ImageMagick's resize,
# not timed) where the pipeline's own work outweighs starting the programs. Every command runs
# REPEAT times (default 5); the table gives the median wall time and the
# ratio of each peer's time to zelo's (above 1: zelo is faster).
#   bench/image_pipeline.sh [path/to/zelo] [repeat]
set -euo pipefail
cd "$(dirname "$0")/.."
zelo=${1:-build/tools/zelo/zelo}
repeat=${2:-5}
photos=../shared/data/photos
[ -d "$photos" ] || photos=../../shared/data/photos
for tool in convert vips "$zelo"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelo-pipeline-XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Median wall time in milliseconds of REPEAT runs of a command.
median_ms() {
  local times=() start end
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

vips_pipeline() {
  vips resize "$1" "$dir/v.v" 0.6 && vips sharpen "$dir/v.v" "$2"
}

printf '%-24s %11s %9s %9s %9s %14s %10s\n' photo size zelo_ms convert_ms vips_ms convert/zelo vips/zelo
for photo in "$photos"/*.png "$photos"/*.jpg; do
  [ -f "$photo" ] || continue
  for scale in 1 4; do
    name=$(basename "$photo")
    [ "$scale" = 1 ] || name="${name} x$scale"
    in=$dir/in.ppm
    convert "$photo" -strip -resize "$((scale * 100))%" "$in" 2>/dev/null
    read -r w h < <(identify -format '%w %h\n' "$in")
    nw=$(((w * 6 + 5) / 10))
    nh=$(((h * 6 + 5) / 10))
    z=$(median_ms "$zelo" image "$in" --resample "${nw}x${nh}" --sharpen -o "$dir/z.ppm")
    c=$(median_ms convert "$in" -resize "${nw}x${nh}!" -sharpen 0x1 "$dir/c.ppm")
    v=$(median_ms vips_pipeline "$in" "$dir/v.ppm")
    [ "$(identify -format '%wx%h' "$dir/z.ppm")" = "${nw}x${nh}" ] || { echo "zelo wrote the wrong size" >&2; exit 1; }
    printf '%-24s %11s %9d %9d %9d %14.2f %10.2f\n' "$name" "${w}x${h}" "$z" "$c" "$v" \
      "$(awk -v a="$c" -v b="$z" 'BEGIN { print a / (b > 0 ? b : 1) }')" \
      "$(awk -v a="$v" -v b="$z" 'BEGIN { print a / (b > 0 ? b : 1) }')"
  done
done
