#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a C host against it the
# way the README shows: with pkg-config and with CMake's find_package.
# usage: install_check.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
prefix=$(mktemp -d /tmp/zelo-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
# The install is moved: the .pc file must find it where it now lies.
mv "$prefix/usr" "$prefix/moved"
pc=$(find "$prefix/moved" -name zelo.pc | head -1)
[ -n "$pc" ] || { echo "zelo.pc not installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
cat >"$prefix/host.c" <<'EOF'
#include <stdio.h>
#include <string.h>
#include <zelo/zelo.h>
int main(void) {
  ErrorInfo info;
  char text[1200];
  ZeloGetLastError(&info);
  ZeloMakeErrorStr(&info, text);
  printf("%s %d: %s\n", ZELO_VERSION_STRING, info.Result, text);
  return strcmp(text, "Finished successfully.") != 0;
}
EOF
cc "$prefix/host.c" $(pkg-config --cflags --libs zelo) -o "$prefix/host"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zelo) "$prefix/host"
mkdir "$prefix/cm"
cat >"$prefix/cm/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(host C)
find_package(zelo 2.3 REQUIRED)
add_executable(host ../host.c)
target_link_libraries(host PRIVATE zelo::zelo)
EOF
cmake -S "$prefix/cm" -B "$prefix/cm/build" -DCMAKE_PREFIX_PATH="$prefix/moved" >/dev/null
cmake --build "$prefix/cm/build" >/dev/null
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zelo) "$prefix/cm/build/host"
# The program with its manual page and bash completion.
"$prefix/moved/bin/zelo" --version | grep -q "^zelo 2\.3\.4" || { echo "installed zelo --version"; exit 1; }
page=$prefix/moved/share/man/man1/zelo.1
[ -f "$page" ] || { echo "zelo.1 not installed"; exit 1; }
grep -q "zelo convert" "$page" && grep -q -- '\\-\\-no\\-audio' "$page" || { echo "zelo.1 lacks the commands' help"; exit 1; }
if command -v man >/dev/null; then
  man -l "$page" 2>/dev/null | grep -q -- "--no-audio" || { echo "man cannot show zelo.1"; exit 1; }
fi
completion=$prefix/moved/share/bash-completion/completions/zelo
[ -f "$completion" ] || { echo "bash completion not installed"; exit 1; }
words=$(PATH="$prefix/moved/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(zelo convert --no-aud); COMP_CWORD=2; _zelo; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--no-audio" ] || { echo "completion of 'zelo convert --no-aud' gave '$words'"; exit 1; }
words=$(PATH="$prefix/moved/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(zelo co); COMP_CWORD=1; _zelo; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "convert codecs" ] || { echo "completion of 'zelo co' gave '$words'"; exit 1; }
# Format names come from the library's list: the written ones.
words=$(PATH="$prefix/moved/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(zelo codecs t); COMP_CWORD=2; _zelo; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "tga tiff" ] || { echo "completion of 'zelo codecs t' gave '$words'"; exit 1; }
words=$(PATH="$prefix/moved/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(zelo codecs b); COMP_CWORD=2; _zelo; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "bmp" ] || { echo "completion of 'zelo codecs b' gave '$words' (bay is not written)"; exit 1; }
echo ok
