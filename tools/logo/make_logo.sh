#!/usr/bin/env bash
# Rebuilds tessavane-core/assets/logo.png from make_logo.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/tools/logo/make_logo.cpp" $(pkg-config --cflags --libs cairo) -o "$work/make_logo"
"$work/make_logo" "$root/tessavane-core/assets/logo.png"
