#!/usr/bin/env bash
# Whole-process conversions: `zelo convert` against the ffmpeg command line
# on the same inputs, each with one thread and with the machine's cores,
# runs interleaved, best of --repeat. Prints wall time, peak memory (maximum
# resident set) and the ratio ffmpeg time / zelo time (above 1: zelo faster).
#
#   bench/run_convert.sh [--frames N] [--size WxH] [--repeat N] [--photo FILE]
#                        [--threads N] [--growth 0|1] [--dir DIR] [--zelo PROGRAM]
#
# Input: a BMP sequence panning over a photograph (ffmpeg makes it), and a
# tone for the sound (640x480 by default: FFV1 at 1280x720 takes minutes a run). Tasks:
#   bmp -> JEX FAST         vs ffmpeg ffvhuff and utvideo (AVI)
#   bmp + wav -> AVI MJPG   vs ffmpeg mjpeg + PCM
#   bmp -> AVI FFV1         vs ffmpeg ffv1
#   JEX -> uncompressed AVI vs ffmpeg ffvhuff AVI -> rawvideo AVI
# "cores" runs zelo with ZELO_THREADS=<cores> and ffmpeg with its default
# threads; "1" runs ZELO_THREADS=1 and ffmpeg -threads 1 -filter_threads 1.
# With --growth 1 (the default) the JEX FAST task also runs over 4 times the
# frames (the sequence given four times) to show that peak memory stays flat.
# The outputs of one and of many threads are compared byte for byte.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=300 size=640x480 repeat=3 photo="$root/../shared/data/photos/astronaut.png"
threads=$(nproc) growth=1 dir="" zelo=""
while [ $# -gt 0 ]; do
  case $1 in
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --photo) photo=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --growth) growth=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --zelo) zelo=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f "$photo" ] || photo="$root/../../shared/data/photos/astronaut.png"
if [ -z "$zelo" ]; then
  (cd "$root" && make bench >/dev/null)
  zelo="$root/build-bench/tools/zelo/zelo"
  [ -x "$zelo" ] || zelo=$(find "$root/build-bench" -name zelo -type f -perm -u+x | head -1)
fi
[ -x "$zelo" ] || { echo "no zelo program (give --zelo)" >&2; exit 1; }
if [ -z "$dir" ]; then dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT; fi
mkdir -p "$dir/seq" "$dir/out"
W=${size%x*} H=${size#*x}

# The input: a pan with a slow zoom over the photograph, and 1 s of tone per 25 frames.
if [ ! -f "$dir/seq/f$(printf %04d "$frames").bmp" ]; then
  rm -f "$dir"/seq/*.bmp
  ffmpeg -v error -y -loop 1 -i "$photo" -frames:v "$frames" \
    -vf "scale=$((W * 2)):-2,crop=$W:$H:'(iw-$W)*(0.5+0.5*sin(n/40))':'(ih-$H)*(0.5+0.5*cos(n/57))',format=bgr24" \
    -start_number 1 "$dir/seq/f%04d.bmp"
fi
secs=$(( (frames + 24) / 25 ))
[ -f "$dir/tone.wav" ] || ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$secs" \
  -ac 2 -c:a pcm_s16le "$dir/tone.wav"

seq1="$dir/seq/f0001.bmp"
ff_in=(-framerate 25 -start_number 1 -i "$dir/seq/f%04d.bmp")

# name | command with @T@ for the thread setting; zelo commands start with "zelo".
tasks=()
add() { tasks+=("$1"); }
add "bmp->JEX FAST|zelo convert --quiet --sequence -r 25 -c fast -k 25 -o @O@.jex $seq1"
add "bmp->ffvhuff|ffmpeg ${ff_in[*]} -c:v ffvhuff -pix_fmt rgb24 @O@.avi"
add "bmp->utvideo|ffmpeg ${ff_in[*]} -c:v utvideo -pix_fmt gbrp @O@.avi"
add "bmp+wav->MJPG|zelo convert --quiet --sequence -r 25 -c MJPG -q 85 --audio $dir/tone.wav -o @O@.avi $seq1"
add "ffm bmp+wav->mjpeg|ffmpeg ${ff_in[*]} -i $dir/tone.wav -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -shortest @O@.avi"
add "bmp->FFV1|zelo convert --quiet --sequence -r 25 -c FFV1 -o @O@.avi $seq1"
add "ffm bmp->ffv1|ffmpeg ${ff_in[*]} -c:v ffv1 -pix_fmt bgr0 @O@.avi"
if [ "$growth" = 1 ]; then
  add "bmp->JEX FAST x4|zelo convert --quiet --sequence -r 25 -c fast -k 25 -o @O@.jex $seq1 $seq1 $seq1 $seq1"
  add "ffm bmp->ffvhuff x4|ffmpeg -stream_loop 3 ${ff_in[*]} -c:v ffvhuff -pix_fmt rgb24 @O@.avi"
fi

run_one() {  # name threads -> prints "seconds peakKB"
  local cmd=$1 t=$2 out=$3 env=() pre=()
  cmd=${cmd//@O@/$out}
  if [[ $cmd == zelo* ]]; then
    env=(env ZELO_THREADS=$t)
    cmd="$zelo ${cmd#zelo }"
  else
    if [ "$t" = 1 ]; then cmd="ffmpeg -v error -y -threads 1 -filter_threads 1 ${cmd#ffmpeg }"
    else cmd="ffmpeg -v error -y ${cmd#ffmpeg }"; fi
    # ffmpeg's -threads before an output applies to its encoder
    if [ "$t" = 1 ]; then cmd="${cmd% *} -threads 1 ${cmd##* }"; fi
  fi
  rm -f "$out".*
  /usr/bin/time -f "%e %M" -o "$dir/time.txt" "${env[@]}" $cmd >/dev/null 2>"$dir/err.txt" ||
    { echo "FAILED: $cmd" >&2; cat "$dir/err.txt" >&2; echo "nan 0"; return; }
  cat "$dir/time.txt"
}

declare -A best mem
modes=(1 "$threads")
echo "load before: $(uptime)"
for ((r = 1; r <= repeat; r++)); do
  for task in "${tasks[@]}"; do
    name=${task%%|*} cmd=${task#*|}
    for t in "${modes[@]}"; do
      read -r s kb < <(run_one "$cmd" "$t" "$dir/out/r$t")
      key="$name|$t"
      if [ -z "${best[$key]:-}" ] || awk "BEGIN{exit !($s < ${best[$key]})}"; then best[$key]=$s; fi
      mem[$key]=$kb
      # zelo outputs of one and of many threads must be the same bytes
      if [[ $cmd == zelo* ]]; then
        ext=${cmd##*@O@.}; ext=${ext%% *}
        if [ "$t" = 1 ]; then cp "$dir/out/r1.$ext" "$dir/out/one.$ext"
        elif ! cmp -s "$dir/out/one.$ext" "$dir/out/r$t.$ext"; then
          echo "DIFFERENT OUTPUT: $name with $t threads" >&2; fi
      fi
    done
  done
done
# JEX -> uncompressed AVI, and ffvhuff -> rawvideo AVI (inputs from above)
"$zelo" convert --quiet --sequence -r 25 -c fast -o "$dir/out/src.jex" "$seq1"
ffmpeg -v error -y "${ff_in[@]}" -c:v ffvhuff -pix_fmt rgb24 "$dir/out/src.avi"
for ((r = 1; r <= repeat; r++)); do
  for t in "${modes[@]}"; do
    for pair in "JEX->raw AVI|zelo convert --quiet -r 25 -c DIB -o @O@.avi $dir/out/src.jex" \
                "ffm ffvhuff->rawvideo|ffmpeg -i $dir/out/src.avi -c:v rawvideo -pix_fmt bgr24 @O@.avi"; do
      name=${pair%%|*} cmd=${pair#*|}
      read -r s kb < <(run_one "$cmd" "$t" "$dir/out/d$t")
      key="$name|$t"
      if [ -z "${best[$key]:-}" ] || awk "BEGIN{exit !($s < ${best[$key]})}"; then best[$key]=$s; fi
      mem[$key]=$kb
    done
  done
done
echo "load after:  $(uptime)"
echo
printf "%d frames %s, best of %d; threads: 1 and %s\n" "$frames" "$size" "$repeat" "$threads"
printf "%-22s %9s %9s %8s %9s %9s\n" task "s(1)" "s(N)" "speedup" "MB(1)" "MB(N)"
for key in "bmp->JEX FAST" "bmp->ffvhuff" "bmp->utvideo" "bmp+wav->MJPG" "ffm bmp+wav->mjpeg" \
           "bmp->FFV1" "ffm bmp->ffv1" "bmp->JEX FAST x4" "ffm bmp->ffvhuff x4" "JEX->raw AVI" \
           "ffm ffvhuff->rawvideo"; do
  [ -n "${best[$key|1]:-}" ] || continue
  a=${best[$key|1]} b=${best[$key|$threads]}
  printf "%-22s %9.2f %9.2f %8.2f %9.1f %9.1f\n" "$key" "$a" "$b" "$(awk "BEGIN{print $a/$b}")" \
    "$(awk "BEGIN{print ${mem[$key|1]}/1024}")" "$(awk "BEGIN{print ${mem[$key|$threads]}/1024}")"
done
echo
echo "ratios, ffmpeg time / zelo time (above 1: zelo faster), same thread setting:"
ratio() {  # ours peer
  for t in "${modes[@]}"; do
    printf "  %-18s vs %-22s threads %-3s %6.2f\n" "$1" "$2" "$t" \
      "$(awk "BEGIN{print ${best[$2|$t]}/${best[$1|$t]}}")"
  done
}
ratio "bmp->JEX FAST" "bmp->ffvhuff"
ratio "bmp->JEX FAST" "bmp->utvideo"
ratio "bmp+wav->MJPG" "ffm bmp+wav->mjpeg"
ratio "bmp->FFV1" "ffm bmp->ffv1"
ratio "JEX->raw AVI" "ffm ffvhuff->rawvideo"
if [ "$growth" = 1 ]; then ratio "bmp->JEX FAST x4" "ffm bmp->ffvhuff x4"; fi
