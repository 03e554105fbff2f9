#!/usr/bin/env bash
# Runs a command under valgrind memcheck and fails (exit 99) on any memory
# error it reports: a read or write outside a block (in our code or in a
# library we hand a buffer to), a use of uninitialised bytes that decides
# anything or reaches a file, a bad free, or a block leaked for good
# ("definitely lost"). Blocks still reachable at exit and "possibly lost"
# ones (caches of fontconfig, FFmpeg's tables) are not counted.
#
#   memcheck.sh COMMAND [ARGS...]
#
# The suppressions file beside this script names the few reports that come
# from third-party code alone, each with the reason. Set ZELO_VALGRIND_ARGS
# for more options (--track-origins=yes to find where uninitialised bytes
# came from). Exit 77 (skipped) when valgrind is not installed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed: skipped"; exit 77; }
# shellcheck disable=SC2086
exec valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite \
  --num-callers=30 --suppressions="$here/valgrind.supp" \
  ${ZELO_VALGRIND_ARGS:-} "$@"
