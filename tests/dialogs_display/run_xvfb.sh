#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own, started here on a
# display number no other server uses (high numbers, chosen from our process
# id, skipping numbers with a socket or lock), and stopped afterwards.
# Skips (77) when Xvfb is not installed.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (tools/install-deps.sh installs xvfb and xauth)"
  exit 77
fi
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null' EXIT
for attempt in 1 2 3 4 5 6 7 8; do
  n=$((500 + ($$ * 7 + attempt * 37) % 400))
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  # Ready when its socket answers.
  for _ in $(seq 1 100); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$xvfb" 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ]; then
    DISPLAY=":$n" "$@"
    exit $?
  fi
  xvfb=""
done
echo "Xvfb did not start"
exit 1
