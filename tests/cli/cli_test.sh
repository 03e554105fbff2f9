#!/usr/bin/env bash
# The zelo program's exit codes, messages and outputs.
# usage: cli_test.sh ZELO MAKE_SCENE
set -u
zelo=$1
make_scene=$2
ZELO_TEST_NAME=cli
source "$(dirname "$0")/expect.sh"

"$make_scene" "$dir" 20 2 >/dev/null || { echo "make_scene failed" >&2; exit 1; }
first=$dir/scene0001.bmp

# usage and help
expect 2 "Usage: zelo" "$zelo"
expect 0 "Usage: zelo" "$zelo" --help
expect 2 "unknown argument: frobnicate" "$zelo" frobnicate
for c in convert info formats codecs; do
  expect 0 "Usage: zelo $c" "$zelo" "$c" --help
done

# bad usage: exit 2 with a message naming the fault
expect 2 "--output is required" "$zelo" convert "$first"
expect 2 "no input files" "$zelo" convert -o "$dir/x.jex"
expect 2 "unknown argument: --bogus" "$zelo" convert --bogus -o "$dir/x.jex" "$first"
expect 2 "--output: .*missing" "$zelo" convert "$first" -o
expect 2 "--rate: bad value 0" "$zelo" convert -r 0 -o "$dir/x.jex" "$first"
expect 2 "--size: bad value 0x9000" "$zelo" convert -s 0x9000 -o "$dir/x.jex" "$first"
expect 2 "--depth: 12 not in" "$zelo" convert -d 12 -o "$dir/x.jex" "$first"
expect 2 "--audio-format: bad value 44100,2" "$zelo" convert --audio-format 44100,2 --audio "$dir/tune.wav" -o "$dir/x.jex" "$first"
expect 2 "--tag: bad value ICM=x" "$zelo" convert --tag ICM=x -o "$dir/x.avi" "$first"
expect 2 "--on-error: maybe not in" "$zelo" convert --on-error maybe -o "$dir/x.jex" "$first"
expect 2 "unknown codec wild" "$zelo" convert -c wild -o "$dir/x.jex" "$first"
expect 2 "unknown codec XXXX .*accepted: .*cvid" "$zelo" convert -c XXXX -o "$dir/x.avi" "$first"
expect 2 "--quality: Value 150 not in range 0 to 100" "$zelo" convert -q 150 -o "$dir/x.avi" "$first"
expect 2 "takes no sound: name a sound file with --audio-out" \
  "$zelo" convert --audio "$dir/tune.wav" -o "$dir/x0001.tga" "$first"
expect 2 "--audio-out: no input has sound" "$zelo" convert --audio-out "$dir/a.wav" -o "$dir/x.jex" "$first"
expect 2 "FORMAT: bad value nope" "$zelo" codecs nope
expect 2 "FILE is required" "$zelo" info

# failures of the library: exit 1 with its message
expect 1 "x.xyz: no writable format" "$zelo" convert -o "$dir/x.xyz" "$first"
expect 1 "missing.bmp: does not exist$" "$zelo" convert -o "$dir/x.jex" "$dir/missing.bmp"
expect 1 "missing.bmp: does not exist$" "$zelo" info "$dir/missing.bmp"
[ -e "$dir/x.jex" ] && fail "a failed conversion left x.jex"
# what went wrong, in true words, and no output left behind
mkdir "$dir/folder.bmp"
expect 1 "folder.bmp is a folder" "$zelo" convert -o "$dir/x.jex" "$dir/folder.bmp"
echo "just text" >"$dir/notes.txt"
expect 1 "No reader for this kind of file: .*notes.txt" "$zelo" convert -o "$dir/x.jex" "$dir/notes.txt"
expect 1 "^zelo: cannot create $dir/none/x.avi: No such file or directory$" \
  "$zelo" convert -o "$dir/none/x.avi" "$first"
expect 1 "x.wav takes sound only, and no input holds sound" "$zelo" convert -o "$dir/x.wav" "$first"
[ -e "$dir/x.wav" ] && fail "pictures refused by a WAV output left x.wav"
[ -e "$dir/x.jex" ] && fail "a failed conversion left x.jex"
# four-character codes as zelo codecs lists them; 32-bit pictures go into JEX at 24 bits
expect 0 "wrote .*dib.avi" "$zelo" convert -c DIB -o "$dir/dib.avi" "$first"
expect 0 "wrote .*deep.jex" "$zelo" convert --sequence -d 32 -o "$dir/deep.jex" "$first"
expect 0 "^bits per pixel: 24$" "$zelo" info "$dir/deep.jex"

# a failed run leaves an existing file of the output's name alone; -n refuses to replace it
echo "precious" >"$dir/keep.avi"
expect 1 "missing.bmp: does not exist" "$zelo" convert -o "$dir/keep.avi" "$first" "$dir/missing.bmp"
head -c 2000 "$first" >"$dir/cut.bmp"
expect 1 "cannot read .*cut.bmp" "$zelo" convert -o "$dir/keep.avi" "$first" "$dir/cut.bmp"
[ "$(cat "$dir/keep.avi")" = "precious" ] || fail "a failed run destroyed keep.avi"
expect 1 "keep.avi exists; not replaced" "$zelo" convert -n -o "$dir/keep.avi" "$first"
[ "$(cat "$dir/keep.avi")" = "precious" ] || fail "-n replaced keep.avi"
expect 0 "wrote .*keep.avi" "$zelo" convert -y -o "$dir/keep.avi" "$first"
expect 0 "^frames: 1$" "$zelo" info "$dir/keep.avi"
ls -a "$dir" | grep -q "^\.zelo-" && fail "a temporary output was left: $(ls -a "$dir")"

# --trace with a relative name writes into the current folder
(cd "$dir" && "$zelo" convert --quiet --trace trace.log -o "$dir/traced.jex" "$first") || fail "convert --trace"
grep -q "^ZELO 2.3.4" "$dir/trace.log" 2>/dev/null || fail "--trace trace.log was not written in the current folder"

# a numbered sequence into JEX, and what info says of it
expect 0 "wrote .*seq.jex" "$zelo" convert --sequence -r 10 -c best -k 5 -o "$dir/seq.jex" "$first"
info=$("$zelo" info "$dir/seq.jex")
for line in "frames: 20" "width: 320" "height: 240" "bits per pixel: 24" "frame rate: 10.000" \
  "video compression: BEST" "duration: 2.000"; do
  grep -qx "$line" <<<"$info" || fail "info of seq.jex lacks '$line': $info"
done
json=$("$zelo" info --json "$dir/seq.jex" "$first")
python3 - "$json" <<'EOF' || fail "info --json: $json"
import json, sys
v = json.loads(sys.argv[1])
assert isinstance(v, list) and len(v) == 2, v
video = v[0]["streams"][0]
assert v[0]["format"] == "jex" and video["kind"] == "video", v[0]
assert video["frames"] == 20 and video["frame_rate"] == 10.0 and video["bits_per_pixel"] == 24, video
assert video["codec"] == "jex" and video["codec_description"] == "BEST", video
assert v[1]["streams"][0]["frames"] == 1 and v[1]["format"] == "bmp", v[1]
EOF
# several inputs, each one block; --sequence sums a sequence up in info
expect 0 "" "$zelo" convert --quiet -o "$dir/two.jex" "$first" "$dir/scene0002.bmp"
expect 0 "^frames: 2$" "$zelo" info "$dir/two.jex"
expect 0 "^frames: 20$" "$zelo" info --sequence "$first"

# size, depth and a numbered Targa sequence
expect 0 "" "$zelo" convert --quiet --sequence -s 64x48 -d 8 --dither -o "$dir/small0001.tga" "$first"
[ -e "$dir/small0020.tga" ] && [ ! -e "$dir/small0021.tga" ] || fail "small0001..0020.tga not written"
[ "$(identify -format '%w %h %k' "$dir/small0010.tga" 2>/dev/null)" != "" ] || fail "identify small0010.tga"
[ "$(identify -format '%w %h' "$dir/small0010.tga")" = "64 48" ] || fail "small0010.tga is not 64x48"
expect 0 "^bits per pixel: 8$" "$zelo" info "$dir/small0010.tga"

# formats and codecs
expect 0 "^7 +jex +yes +yes +\.jex" "$zelo" formats
expect 0 "^4 +gif +yes +no" "$zelo" formats
expect 0 "^11 +mpeg +yes +yes +\.mpg" "$zelo" formats
expect 0 "JEX-FAST compression" "$zelo" codecs jex
expect 0 "Run length encoded" "$zelo" codecs .tga
expect 0 "Deflate compression \(ZIP\)" "$zelo" codecs 10

# a source that cannot be read: stop deletes the output, skip goes on
head -c 2000 "$first" >"$dir/broken.bmp"
expect 1 "cannot read .*broken.bmp: .*\(stopping\)" \
  "$zelo" convert -o "$dir/stop.jex" "$first" "$dir/broken.bmp" "$dir/scene0003.bmp"
[ -e "$dir/stop.jex" ] && fail "stop left its output"
expect 0 "cannot read .*broken.bmp: .*\(skipped\)" \
  "$zelo" convert --on-error skip -o "$dir/skip.jex" "$first" "$dir/broken.bmp" "$dir/scene0003.bmp"
expect 0 "^frames: 2$" "$zelo" info "$dir/skip.jex"
expect 1 "stopped at a source" \
  "$zelo" convert --on-error keep -o "$dir/keep.jex" "$first" "$dir/broken.bmp" "$dir/scene0003.bmp"
expect 0 "^frames: 1$" "$zelo" info "$dir/keep.jex"

# file lists and quick convert
for c in list quick; do expect 0 "Usage: zelo $c" "$zelo" "$c" --help; done
expect 2 "PATTERN is required" "$zelo" list
expect 2 "--output is required" "$zelo" quick --pictures "$dir/scene*.bmp"
expect 2 "nothing to convert" "$zelo" quick -o "$dir/q.jex"
expect 2 "--size: bad value 0x10" "$zelo" quick -o "$dir/q.jex" -s 0x10 --pictures "$dir/scene*.bmp"
list=$("$zelo" list "$dir/scene000[2-3].bmp;$dir/scene0001.bmp")
[ "$(head -3 <<<"$list")" = "$dir/scene0002.bmp
$dir/scene0003.bmp
$dir/scene0001.bmp" ] || fail "zelo list order: $list"
grep -qx "frames: 3" <<<"$list" && grep -qx "largest picture: 320x240" <<<"$list" || fail "zelo list sums: $list"
json=$("$zelo" list --json --sound "$dir/*.wav")
python3 - "$json" <<'EOF' || fail "list --json: $json"
import json, sys
v = json.loads(sys.argv[1])
assert len(v["files"]) == 1 and v["files"][0].endswith("tune.wav"), v
assert v["sample_frames"] > 0 and v["channels"] in (1, 2) and v["bits_per_sample"] == 16, v
EOF
expect 0 "wrote .*quick.avi" "$zelo" quick -o "$dir/quick.avi" -r 10 --pictures "$dir/scene00??.bmp" --sound "$dir/tune.wav"
expect 0 "^frames: 20$" "$zelo" info "$dir/quick.avi"
expect 1 "nothing was written" "$zelo" quick -o "$dir/q.jex" --pictures "$dir/none*.bmp"
[ -e "$dir/q.jex" ] && fail "a quick convert of nothing left q.jex"

# GIF animations made by ffmpeg (windows of changed pixels with transparency)
# and ImageMagick (optimized layers; a window with 256 colours of its own
# beside 256 others): every frame of the JEX conversion is ImageMagick's
# coalesced frame
if command -v ffmpeg >/dev/null && command -v convert >/dev/null; then
  ffmpeg -v error -y -framerate 10 -i "$dir/scene%04d.bmp" \
    -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$dir/ff.gif"
  convert -delay 10 "$dir"/scene000[1-8].bmp -colors 64 -layers optimize "$dir/im.gif"
  convert -seed 1 -size 64x48 plasma: -colors 256 \( -seed 2 -size 32x48 plasma: -colors 256 -repage +32+0 \) \
    -set delay 10 "$dir/many.gif"
  for g in ff im many; do
    n=$(identify "$dir/$g.gif" | wc -l)
    expect 0 "^frames: $n$" "$zelo" info "$dir/$g.gif"
    expect 0 "^frame rate: 10" "$zelo" info "$dir/$g.gif"
    expect 0 "" "$zelo" convert --quiet -r 10 -o "$dir/$g.jex" "$dir/$g.gif"
    expect 0 "^frames: $n$" "$zelo" info "$dir/$g.jex"
    expect 0 "" "$zelo" convert --quiet -r 10 -o "$dir/${g}0001.bmp" "$dir/$g.jex"
    convert "$dir/$g.gif" -coalesce "$dir/${g}ref-%d.png"
    for ((i = 0; i < n; i++)); do
      f=$(printf "%s/%s%04d.bmp" "$dir" "$g" $((i + 1)))
      ae=$(compare -metric AE "$f" "$dir/${g}ref-$i.png" null: 2>&1)
      [ "$ae" = "0" ] || fail "$g.gif frame $((i + 1)): '$ae' pixels differ from ImageMagick's coalesced frame"
    done
  done
fi
# TIFF, PNG, JPEG and XPM: a JPEG into PNG, a PNG sequence into AVI, TIFF information
expect 0 "wrote .*photo.jpg" "$zelo" convert -o "$dir/photo.jpg" "$first"
expect 0 "wrote .*out.png" "$zelo" convert -o "$dir/out.png" "$dir/photo.jpg"
expect 0 "^video compression: Deflate compression \(modified LZ77\)$" "$zelo" info "$dir/out.png"
expect 0 "" "$zelo" convert --quiet --sequence -o "$dir/frame0001.png" "$first"
expect 0 "wrote .*clip.avi" "$zelo" convert --sequence -o "$dir/clip.avi" "$dir/frame0001.png"
expect 0 "^frames: 20$" "$zelo" info "$dir/clip.avi"
expect 0 "" "$zelo" convert --quiet -o "$dir/photo.tif" "$dir/out.png"
expect 0 "^format: TIFF, Tagged Image File Format$" "$zelo" info "$dir/photo.tif"
expect 0 "^bits per pixel: 24$" "$zelo" info "$dir/photo.tif"
expect 0 "^video compression: Uncompressed$" "$zelo" info "$dir/photo.tif"
expect 0 "" "$zelo" convert --quiet -o "$dir/photo.xpm" "$dir/small0001.tga"
expect 0 "^format: XPM, X PixMap$" "$zelo" info "$dir/photo.xpm"
expect 0 "tiff +yes +yes +.tif" "$zelo" formats
head -c 3000 "$dir/photo.jpg" >"$dir/cut.jpg"
expect 1 "cannot read .*cut.jpg: Cannot open image file" "$zelo" convert -o "$dir/cut.png" "$dir/cut.jpg"
# a picture from a damaged file (run-length data cut short): a warning and
# exit 0; --strict fails like an unreadable source
expect 0 "wrote .*whole.tga" "$zelo" convert -o "$dir/whole.tga" "$first"
size=$(stat -c %s "$dir/whole.tga")
head -c $((size / 2)) "$dir/whole.tga" >"$dir/cut.tga"
expect 0 "warning: .*cut.tga: Cannot decompress image data\." "$zelo" convert -o "$dir/cut.bmp" "$dir/cut.tga"
[ -e "$dir/cut.bmp" ] || fail "the damaged picture was not written"
out=$("$zelo" convert -o "$dir/whole.bmp" "$dir/whole.tga" 2>&1)
grep -q "warning" <<<"$out" && fail "an intact file gave a warning: $out"
expect 1 "cannot read .*cut.tga: Cannot decompress image data\. \(stopping\)" \
  "$zelo" convert --strict -o "$dir/strict.bmp" "$dir/cut.tga"
[ -e "$dir/strict.bmp" ] && fail "--strict left its output"
expect 1 "strict.jex: a source was damaged \(--strict\)" \
  "$zelo" convert --strict --on-error continue -o "$dir/strict.jex" "$first" "$dir/cut.tga"

# the progress line, and Ctrl-C: the run stops, exit 130, what was written
# stays beside the output
inputs=()
for i in $(seq 1 400); do inputs+=("$first"); done
"$zelo" convert --progress --sequence -c best -o "$dir/long.jex" "${inputs[@]}" 2>"$dir/long.err" &
pid=$!
sleep 1.5
kill -INT $pid
wait $pid
status=$?
[ "$status" = 130 ] || fail "interrupted convert exited $status, want 130"
grep -q "interrupted; what was written is in .*long.part.jex" "$dir/long.err" || fail "no interrupt message: $(tail -c 300 "$dir/long.err")"
grep -Eq "\[#*-*\] [0-9]+/8000 frames, [0-9:]+ elapsed" "$dir/long.err" || fail "no progress line: $(head -c 300 "$dir/long.err")"
frames=$("$zelo" info "$dir/long.part.jex" | sed -n 's/^frames: //p')
[ -n "$frames" ] && [ "$frames" -gt 0 ] && [ "$frames" -lt 8000 ] || fail "long.part.jex holds '$frames' frames"

if [ $failures -eq 0 ]; then echo ok; fi
[ $failures -eq 0 ]
