#!/usr/bin/env bash
# An animated GIF whose frames have different delays (made by ImageMagick)
# converted by zelo keeps each frame on screen for its own time: frame by
# frame, the output equals ffmpeg's decode of the GIF at the same constant
# rate (the fps filter: the output's frame at time t shows the frame the
# GIF shows at t) and is within one frame per change of ffmpeg's -r
# decode; the default rate shows every delay as a whole number of frames.
# A GIF of one delay keeps its own rate.
# usage: gif_timing_test.sh ZELO
set -u
zelo=$(realpath "$1")
for tool in ffmpeg ffprobe convert python3; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
ZELO_TEST_NAME=gif-timing
source "$(dirname "$0")/expect.sh"
cd "$dir" || exit 1

# Six frames of one colour each; delays in 1/100 s (0 shows as 10, as browsers show it).
colours=(red lime blue yellow magenta cyan)
make_gif() { # NAME DELAY...
  local name=$1 args=() i=0
  shift
  for d in "$@"; do
    args+=(-delay "$d" "xc:${colours[$i]}")
    i=$((i + 1))
  done
  convert -size 32x24 "${args[@]}" -loop 0 "$name" || fail "convert $name"
}
make_gif varied.gif 200 20 20 50 7 13
make_gif zero.gif 30 0 30 20
make_gif even.gif 10 10 10 10 10 10

# The colour of each frame of a movie decoded at its own rate (one letter a frame).
frames() { ffmpeg -v error -i "$1" "${@:2}" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
data = sys.stdin.buffer.read()
size = 32 * 24 * 3
names = {(255, 0, 0): "r", (0, 255, 0): "g", (0, 0, 255): "b", (255, 255, 0): "y", (255, 0, 255): "m", (0, 255, 255): "c"}
print("".join(names.get(tuple(data[i:i + 3]), "?") for i in range(0, len(data) - size + 1, size)))'; }

for row in "varied.gif 25" "varied.gif 30" "varied.gif 12" "zero.gif 25" "zero.gif 10"; do
  read -r gif rate <<<"$row"
  out="${gif%.gif}-$rate.avi"
  "$zelo" convert --quiet -c FFV1 -r "$rate" -o "$out" "$gif" || { fail "convert $gif at $rate"; continue; }
  ours=$(frames "$out")
  exact=$(frames "$gif" -vf "fps=$rate:round=up")
  [ "$ours" = "$exact" ] || fail "$gif at $rate: zelo $ours, ffmpeg fps=$rate:round=up $exact"
  # ffmpeg -r rounds each change to the nearest frame in its own way: one frame per change at most
  loose=$(frames "$gif" -r "$rate")
  python3 - "$ours" "$loose" <<'PY' || fail "$gif at $rate: zelo $ours, ffmpeg -r $rate $loose"
import sys
a, b = sys.argv[1], sys.argv[2]
def split(s):
    out = []
    for c in s:
        if out and out[-1][0] == c:
            out[-1][1] += 1
        else:
            out.append([c, 1])
    return out
ra, rb = split(a), split(b)
assert [c for c, _ in ra] == [c for c, _ in rb], (ra, rb)
assert all(abs(x - y) <= 2 for (_, x), (_, y) in zip(ra, rb)), (ra, rb)
assert abs(len(a) - len(b)) <= 1, (len(a), len(b))
PY
done

# The default rate: every delay a whole number of frames (10 a second for
# 2.0, 0.2, 0.2, 0.5 s ...; 50 when the delays need 1/100 s), each frame its own time.
"$zelo" convert --quiet -c FFV1 -o default.avi varied.gif || fail "convert varied.gif"
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 default.avi)
[ "$rate" = 50/1 ] || fail "varied.gif: default rate $rate, want 50/1"
[ "$(frames default.avi)" = "$(frames varied.gif -vf fps=50:round=up)" ] || fail "varied.gif at the default rate"
make_gif tens.gif 200 20 20 50 30 10
"$zelo" convert --quiet -c FFV1 -o tens.avi tens.gif || fail "convert tens.gif"
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 tens.avi)
[ "$rate" = 10/1 ] || fail "tens.gif: default rate $rate, want 10/1"
want=$(python3 -c "print(''.join(c * n for c, n in zip('rgbymc', (20, 2, 2, 5, 3, 1))))")
[ "$(frames tens.avi)" = "$want" ] || fail "tens.gif: $(frames tens.avi), want $want"
# One delay: the GIF's own rate, a frame each.
"$zelo" convert --quiet -c FFV1 -o even.avi even.gif || fail "convert even.gif"
[ "$(frames even.avi)" = rgbymc ] || fail "even.gif: $(frames even.avi)"

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "GIF timing: all passed"
