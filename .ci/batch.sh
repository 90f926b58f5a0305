#!/usr/bin/env bash
# Installs what the batch tests need beyond the build: sox, whose
# `sox --info` reads every converted file as an independent check and whose
# spectrograms tools/spectrogram draws. Python 3 is expected to be present.
set -euo pipefail

if ! command -v sox >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends sox
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "batch tests need python3, which is not installed" >&2
  exit 1
fi
sox --version
