# The version of the Debian packages. The programs keep their own version
# (PROJECT_VERSION); the packages name the commit they were built from, so
# that the packages of two commits differ and the later one sorts above:
#
#   3.0.0+git<commits>.<short hash>         a commit
#   3.0.0+git<commits>.<short hash>.dirty   that commit with changes not yet
#                                           committed (above it, below the next)
#   3.0.0                                   no git, or the sources are not a
#                                           git checkout (a source tarball)
#
# <commits> is `git rev-list --count HEAD`, which grows with every commit of a
# line of history; a shallow clone does not know it and is refused (by
# scripts/build-deb.sh before it builds). A version in the environment
# variable KORVA_DEB_VERSION is taken instead.
#
# cpack computes the version when it packs (CPackProject.cmake.in) and
# installing writes it into the changelog, so a new commit gives a new version
# without configuring again. As a script it prints the version:
#
#   cmake -DSOURCE_DIR=DIR -DBASE_VERSION=3.0.0 -P packaging/PackageVersion.cmake

# korva_package_version(SOURCE BASE OUT [INSTALL]): INSTALL for an install
# without cpack.
function(korva_package_version source base out)
  if(NOT "$ENV{KORVA_DEB_VERSION}" STREQUAL "")
    set(version "$ENV{KORVA_DEB_VERSION}")
    # A native package: no revision, no epoch.
    if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~]*$")
      message(FATAL_ERROR "KORVA_DEB_VERSION=${version}: a version starts with a digit and holds only "
                          "letters, digits and . + ~")
    endif()
    set(${out} "${version}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${base}" PARENT_SCOPE)
  find_program(KORVA_GIT git)
  if(NOT KORVA_GIT)
    message(NOTICE "Package version ${base}: no git to name the commit")
    return()
  endif()
  get_filename_component(source "${source}" REALPATH)
  # A checkout that belongs to another user (a clone built as root) is read
  # all the same, and only these read-only commands see the exception.
  set(git "${KORVA_GIT}" -c safe.directory=${source} -C "${source}")
  execute_process(COMMAND ${git} rev-parse --show-toplevel
                  RESULT_VARIABLE failed OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    get_filename_component(top "${top}" REALPATH)
  endif()
  # Sources unpacked inside some other repository are not its commits.
  if(failed OR NOT top STREQUAL source)
    message(NOTICE "Package version ${base}: ${source} is not a git checkout")
    return()
  endif()
  execute_process(COMMAND ${git} rev-parse --is-shallow-repository
                  OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(shallow STREQUAL "true")
    # Packages are refused; an install without them gets the programs' version.
    # (No IN_LIST: cmake_install.cmake runs with old policies.)
    list(FIND ARGN INSTALL install)
    set(severity FATAL_ERROR)
    if(install GREATER -1)
      set(severity NOTICE)
    endif()
    message(${severity} "${source} is a shallow clone, which does not know how many commits lead to HEAD: "
                        "fetch them (git fetch --unshallow) or name the version (KORVA_DEB_VERSION=...)")
    return()
  endif()
  execute_process(COMMAND ${git} rev-list --count HEAD
                  RESULT_VARIABLE failed OUTPUT_VARIABLE commits OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${git} rev-parse --short HEAD
                  RESULT_VARIABLE failed2 OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Tracked files only, as `git describe --dirty`; no index written, no
  # lock taken in a checkout that may not be ours.
  execute_process(COMMAND ${git} --no-optional-locks status --porcelain --untracked-files=no
                  RESULT_VARIABLE failed3 OUTPUT_VARIABLE changes)
  if(failed OR failed2 OR failed3 OR NOT commits MATCHES "^[0-9]+$" OR NOT hash MATCHES "^[0-9a-f]+$")
    # A checkout without a commit yet, or a damaged one.
    message(NOTICE "Package version ${base}: git names no commit of ${source}")
    return()
  endif()
  set(version "${base}+git${commits}.${hash}")
  if(NOT changes STREQUAL "")
    string(APPEND version ".dirty")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# Writes OUTDIR/changelog.gz of PACKAGE for VERSION from packaging/debian/changelog.in.
function(korva_package_changelog source package version maintainer outdir)
  set(KORVA_PACKAGE "${package}")
  set(KORVA_DEB_VERSION "${version}")
  set(KORVA_DEB_MAINTAINER "${maintainer}")
  # SOURCE_DATE_EPOCH, when set, makes the date that of the sources.
  string(TIMESTAMP KORVA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file("${source}/packaging/debian/changelog.in" "${outdir}/changelog" @ONLY)
  # -n: no name or time stamp in the header.
  execute_process(COMMAND gzip -9nf "${outdir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SOURCE_DIR OR NOT BASE_VERSION)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DBASE_VERSION=X.Y.Z -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  korva_package_version("${SOURCE_DIR}" "${BASE_VERSION}" version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
endif()
