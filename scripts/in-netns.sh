#!/bin/sh
# Runs a command in a fresh network namespace with only loopback up, so that no test
# traffic can leave this machine. Falls back to running it directly, with a warning,
# where namespaces are not available.
set -eu
if unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "warning: no network namespace available; running without one" >&2
exec "$@"
