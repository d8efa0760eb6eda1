#!/bin/sh
# Installs what building and testing need on a Debian machine (run as root).
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential clang libclang-rt-dev cmake ninja-build ccache pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libasio-dev libssl-dev libpugixml-dev libjpeg-dev libsqlite3-dev libattr1-dev \
  libsndfile1-dev sox libturbojpeg0-dev libjpeg-turbo-progs \
  qt6-base-dev fonts-dejavu-core libcli11-dev help2man >/dev/null
