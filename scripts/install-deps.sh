#!/bin/sh
# Installs the Debian packages of the given lists (file names in this folder,
# default packages.txt) that are missing; runs apt-get update only then.
#
#   install-deps.sh [LIST...]
set -eu
here=$(dirname "$0")
[ $# -eq 0 ] && set -- packages.txt
missing=""
for list in "$@"; do
  for p in $(grep -v '^#' "$here/$list"); do
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$st" in *"install ok installed"*) ;; *) missing="$missing $p" ;; esac
  done
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
