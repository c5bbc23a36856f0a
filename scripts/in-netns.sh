#!/bin/sh
# Runs a command in a fresh network namespace with only loopback up, so that no test
# traffic can leave this machine. Root needs no user namespace for that, and keeps
# its real user ids, so tests can still drop to another user; everyone else gets
# one that maps them to root. Falls back to running the command directly, with a
# warning, where namespaces are not available.
set -eu
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "warning: no network namespace available; running without one" >&2
exec "$@"
