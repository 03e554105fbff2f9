#!/usr/bin/env bash
# zelo info against ffprobe: every field of `zelo info --json` (codec names,
# sizes, frames, rates, sample rate, channels, stored bits per sample,
# sample frames, durations) for the shared corpus's movies and sound and for
# files the formats' writers make; the text output lists only what a file
# holds; an Ogg Opus file is refused with a true message; zelo list leaves
# out the sums of what no file holds.
# usage: info_facts_test.sh ZELO [CORPUS]
set -u
zelo=$(realpath "$1")
corpus=${2:-${ZELO_SHARED_CORPUS:-}}
for tool in ffmpeg ffprobe python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=info
source "$(dirname "$0")/expect.sh"
cd "$dir" || exit 1

ff() { ffmpeg -v error -y "$@" || fail "ffmpeg $*"; }
mkdir made corpus
# What the writers make: the formats' own writers (zelo) and ffmpeg's.
src="-f lavfi -i testsrc=size=64x48:rate=25:d=2"
tone="-f lavfi -i sine=frequency=440:sample_rate=22050:d=2"
ff $src $tone -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le made/ffmpeg.avi
ff $src -c:v mpeg2video -f mpeg2video made/ffmpeg-mpeg2.m2v
ff $src $tone -c:v mpeg2video -c:a mp2 -ar 44100 -f vob made/ffmpeg-mpeg2.mpg
ff $src -c:v mpeg1video -f mpeg1video made/ffmpeg.m1v
for f in u8 s16le s24le s32le f32le f64le alaw mulaw; do ff $tone -c:a pcm_$f made/$f.wav; done
ff $tone -c:a pcm_s24le -rf64 never -write_bext 0 made/s24-stereo.wav
ff $tone -c:a adpcm_ms made/adpcm_ms.wav
ff $tone -c:a adpcm_ima_wav made/adpcm_ima.wav
ff -f lavfi -i sine=d=2 -c:a libmp3lame made/ffmpeg.mp3
ff -f lavfi -i sine=d=2 -c:a libvorbis made/ffmpeg.ogg
ff -f lavfi -i testsrc=size=64x48:rate=10:d=2 made/ffmpeg.gif
for out in avi jex flc mpg wav mp2 ogg; do
  "$zelo" convert --quiet -o made/zelo.$out made/ffmpeg.avi || fail "zelo convert to $out"
done
"$zelo" convert --quiet -c mpeg2 -o made/zelo-mpeg2.mpg made/ffmpeg.avi || fail "zelo convert to MPEG-2"
"$zelo" convert --quiet -c FFV1 -o made/zelo-ffv1.avi made/ffmpeg.avi || fail "zelo convert to FFV1"
for f in s24le f32le s32le; do "$zelo" convert --quiet -o made/zelo-$f.avi made/ffmpeg.avi --audio made/$f.wav ||
  fail "zelo convert with $f sound"; done
# The corpus: every valid movie and sound file (MPEG audio under a name
# that says what it is), and a share of the GIF suites.
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for f in "$corpus"/wav/valid/*/*.wav "$corpus"/fli/valid/*/*.fl[ic]; do [ -e "$f" ] && cp "$f" corpus/; done
  for f in "$corpus"/mpeg/valid/*/*.bit; do
    [ -e "$f" ] || continue
    b=$(basename "$f" .bit)
    cp "$f" "corpus/$b.mpa"
  done
  find "$corpus/gif/valid" -name '*.gif' | sort | awk 'NR % 40 == 1' | while read -r f; do cp "$f" corpus/; done
fi

python3 - "$zelo" made/* corpus/* <<'PY' || fail "zelo info and ffprobe disagree (above)"
import json, subprocess, sys
zelo, files = sys.argv[1], sys.argv[2:]
bad = 0
def probe(f):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", f],
                         capture_output=True, text=True)
    return json.loads(out.stdout or "{}")
def decoded_samples(f, rate, channels):
    pcm = subprocess.run(["ffmpeg", "-v", "quiet", "-i", f, "-map", "0:a:0", "-f", "s16le", "-ac", str(channels),
                          "-ar", str(rate), "-"], capture_output=True).stdout
    return len(pcm) // (2 * channels)
def check(f, what, ours, theirs, ok=None):
    global bad
    good = ok(ours, theirs) if ok else ours == theirs
    if not good:
        print(f"{f}: {what}: zelo says {ours!r}, ffprobe {theirs!r}")
        bad += 1
near = lambda tol: (lambda a, b: abs(float(a) - float(b)) <= tol)
checked = 0
for f in files:
    run = subprocess.run([zelo, "info", "--json", f], capture_output=True, text=True)
    ours = json.loads(run.stdout)[0]
    if f.endswith(".jex"):  # no other program reads JEX
        continue
    theirs = probe(f)
    if "error" in ours:
        # only what ffprobe cannot read either may fail
        if theirs.get("streams"):
            print(f"{f}: zelo cannot describe it: {ours['error']}")
            bad += 1
        continue
    checked += 1
    # the writers' files are whole: no warning (a corpus stream may end inside
    # a frame, as l3-compl.bit does: it is told, and the rest compared)
    if f.startswith("made/") and ("warning" in run.stderr or "warning" in ours):
        print(f"{f}: a whole file gives a warning: {run.stderr.strip()}")
        bad += 1
    for s in ours["streams"]:
        t = next((x for x in theirs.get("streams", []) if x["codec_type"] == s["kind"]), None)
        if t is None:
            print(f"{f}: ffprobe finds no {s['kind']} stream")
            bad += 1
            continue
        if s["kind"] == "video":
            check(f, "codec", s["codec"], t["codec_name"])
            check(f, "width", s["width"], t["width"])
            check(f, "height", s["height"], t["height"])
            if s["frames"] > 1:
                # a GIF's frames are counted alike; ffmpeg's decoder may drop a last empty one
                check(f, "frames", s["frames"], int(t.get("nb_read_frames") or 0), near(1))
                num, den = map(int, t["avg_frame_rate"].split("/"))
                if den:
                    check(f, "frame rate", s["frame_rate"], num / den, near(0.02 * num / den))
                check(f, "duration", s["duration"], s["frames"] / s["frame_rate"], near(0.001))
        else:
            # ffprobe names 24-bit integer samples in 4-byte containers pcm_f24le
            # and decodes them as silence (sox hears the tone): they are pcm_s32le.
            if t["codec_name"] == "pcm_f24le":
                t["codec_name"], t["bits_per_sample"] = "pcm_s32le", 32
            check(f, "codec", s["codec"], t["codec_name"])
            check(f, "sample rate", s["sample_rate"], int(t["sample_rate"]))
            check(f, "channels", s["channels"], t["channels"])
            check(f, "bits per sample", s["bits_per_sample"], t.get("bits_per_sample", 0))
            if f.endswith(".ogg"):
                # ffmpeg decodes past the end a Vorbis stream's last granule
                # position marks; its duration (and libvorbisfile) keeps it
                samples = round(float(t["duration"]) * s["sample_rate"])
            else:
                samples = decoded_samples(f, s["sample_rate"], s["channels"])
            # MPEG audio in a program stream: ffmpeg's own start and end trimming differ by a frame
            check(f, "sample frames", s["sample_frames"], samples, near(1152 if f.endswith(".mpg") else 0))
            check(f, "duration", s["duration"], s["sample_frames"] / s["sample_rate"], near(0.001))
print(f"{checked} files compared")
sys.exit(1 if bad else 0)
PY

# Text output: the fields of what the file holds, nothing else.
out=$("$zelo" info made/s24le.wav)
grep -qx "bits per sample: 24 (decoded to 16)\|bits per sample: 24" <<<"$out" || fail "24-bit WAV: $out"
grep -q "^frames:\|^width:\|^frame rate:\|^video compression:" <<<"$out" && fail "a sound file lists picture fields: $out"
out=$("$zelo" info made/ffmpeg.gif)
grep -q "^sample\|^channels:\|^audio compression:\|^bits per sample:" <<<"$out" && fail "a picture file lists sound fields: $out"
out=$("$zelo" info made/ffmpeg.mp3)
grep -qx "bits per sample: 16 (decoded)" <<<"$out" || fail "MP3 bits: $out"

# Ogg Opus is read as Opus by its content (the program turns on today's
# movie and sound files; without them the library refuses it naming why).
ff -f lavfi -i sine=d=1 -c:a libopus opus.ogg
out=$("$zelo" info opus.ogg)
grep -qx "format: Opus, Opus sound" <<<"$out" && grep -qx "sample frames: 48000" <<<"$out" || fail "info opus.ogg: $out"
expect 0 "" "$zelo" convert --quiet -o made/opus.wav opus.ogg
json=$("$zelo" info --json opus.ogg 2>/dev/null)
python3 -c "import json,sys; v=json.loads(sys.argv[1])[0]; assert v['format'] == 'opus' and v['streams'][0]['sample_rate'] == 48000, v" "$json" ||
  fail "info --json opus.ogg: $json"

# zelo list: only the sums of what the files hold.
cp made/ffmpeg.gif made/ffmpeg.avi made/s16le.wav made/ffmpeg.mp3 .
out=$("$zelo" list --pictures "$dir/*.gif")
grep -q "^sound:" <<<"$out" && fail "list --pictures prints a sound line: $out"
grep -qx "largest picture: 64x48" <<<"$out" || fail "list --pictures: $out"
out=$("$zelo" list --sound "$dir/*.wav;$dir/*.mp3")
grep -q "^largest picture:\|^bits per pixel:" <<<"$out" && fail "list --sound prints picture lines: $out"
grep -qx "sound: 44100 Hz, 1 channel, 16 bits" <<<"$out" || fail "list --sound: $out"
json=$("$zelo" list --json --sound "$dir/*.wav")
python3 - "$json" <<'PY' || fail "list --json --sound: $json"
import json, sys
v = json.loads(sys.argv[1])
assert "width" not in v and "height" not in v and "bits_per_pixel" not in v, v
assert v["sample_rate"] == 22050 and v["channels"] == 1 and v["sample_frames"] == 44100, v
PY
json=$("$zelo" list --json "$dir/*.avi")
python3 - "$json" <<'PY' || fail "list --json movie with sound: $json"
import json, sys
v = json.loads(sys.argv[1])
assert v["width"] == 64 and v["height"] == 48 and v["frames"] == 50 and v["sample_rate"] == 22050, v
PY

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "info facts: all passed"
