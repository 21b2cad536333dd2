#!/bin/sh
# Installs the Debian packages the build and the tests need, only when missing.
set -e
need=""
for pkg in cmake g++ make libgtest-dev libbenchmark-dev libncurses-dev nlohmann-json3-dev \
           tmux python3 libsqlite3-dev clang; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq $need
