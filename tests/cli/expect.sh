# Shared by the program's shell tests (sourced): a folder of their own,
# a failure count, and `expect`.
dir=$(mktemp -d "/tmp/zelo-${ZELO_TEST_NAME:-cli}-XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS PATTERN COMMAND...: the exit status, and a pattern that
# stdout and stderr together must match (empty: anything).
expect() {
  local want=$1 pattern=$2
  shift 2
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" != "$want" ]; then
    fail "$* exited $status, want $want: $out"
  elif [ -n "$pattern" ] && ! grep -Eq -- "$pattern" <<<"$out"; then
    fail "$*: output does not match /$pattern/: $out"
  fi
}
