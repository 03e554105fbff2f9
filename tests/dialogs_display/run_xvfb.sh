#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own (xvfb-run picks a
# free display number). Skips (77) when Xvfb is not installed.
set -u
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (tools/install-deps.sh installs xvfb and xauth)"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
