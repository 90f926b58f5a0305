#!/usr/bin/env bash
# Installs what the batch tests need beyond the build: sox, whose
# `sox --info` reads every converted file as an independent check and whose
# spectrograms tools/spectrogram draws. Python 3 is expected to be present.
# As root it installs sox with apt-get when it is missing; any other user is
# told the command to run.
set -euo pipefail

if ! command -v sox >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "batch.sh: the tests need sox, which is not installed; install it with" >&2
    echo "  sudo apt-get install sox" >&2
    echo "and run the command again." >&2
    exit 1
  fi
  echo "batch.sh: installing sox with apt-get (the tests read every converted file with it)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends sox
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "batch tests need python3, which is not installed" >&2
  exit 1
fi
sox --version
