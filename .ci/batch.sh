#!/usr/bin/env bash
# Installs what the tests need beyond the build: sox, whose `sox --info`
# reads every converted file as an independent check and whose spectrograms
# tools/spectrogram draws; and, for the Python module (-DG729A_BUILD_PYTHON=ON)
# and its tests, Debian's Python headers, pybind11, NumPy, pytest and Dask's
# distributed scheduler. As root it installs what is missing with apt-get;
# any other user is told the command to run.
set -euo pipefail

python_packages=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
                 python3-distributed)
missing=()
command -v sox >/dev/null 2>&1 || missing+=(sox)
for package in "${python_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "batch.sh: the tests need ${missing[*]}, which are not installed; install them with" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    echo "and run the command again." >&2
    exit 1
  fi
  echo "batch.sh: installing ${missing[*]} with apt-get (the tests need them)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "batch tests need python3, which is not installed" >&2
  exit 1
fi
sox --version
