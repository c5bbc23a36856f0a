#!/bin/sh
# Builds the Debian packages korva3server and korva3terclient into a build
# folder of their own (default build/deb): Release, installed under /usr,
# with Debian's hardening flags, only the two programs and the server's
# manual page; the server's default data folder is the package's
# /var/lib/korva3server. Run again, it rebuilds what changed and packs again;
# the packages' version names the commit of that moment
# (packaging/PackageVersion.cmake); where it cannot be named, nothing is built.
#
#   build-deb.sh [BUILDDIR]      (JOBS: parallel compile jobs, default nproc)
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/deb}
jobs=${JOBS:-$(nproc)}
cmake=${CMAKE:-cmake}

# A version that cannot be named (a shallow clone, a KORVA_DEB_VERSION that
# is no version) is refused here, before the build; cpack names the version
# again when it packs.
base=$(sed -n 's/^project(Korva3 VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if ! said=$("$cmake" -DSOURCE_DIR="$PWD" -DBASE_VERSION="$base" -P packaging/PackageVersion.cmake 2>&1); then
  printf '%s\n' "$said" >&2
  exit 1
fi

if [ ! -f "$dir/CMakeCache.txt" ]; then
  # The binaries are stripped into the package: no debug information.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
  CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    "$cmake" -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
      -DKORVA_DEFAULT_DATA_DIR=/var/lib/korva3server
else
  # A folder configured before the setting existed gets it too.
  "$cmake" -S . -B "$dir" -DKORVA_DEFAULT_DATA_DIR=/var/lib/korva3server >/dev/null
fi
"$cmake" --build "$dir" -j"$jobs" --target Korva3Server Korva3TerClient korva3server_manpage
cd "$dir"
rm -f ./*.deb
cpack -G DEB
ls -1 "$PWD"/*.deb
