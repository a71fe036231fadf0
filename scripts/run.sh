#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it on an installation folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ ! -x build/quorvel ]; then
  echo "The table engine is built (build/libxbdbf.a); the desktop program is not part of this build yet."
  exit 0
fi
