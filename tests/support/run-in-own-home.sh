#!/bin/sh
# Usage: run-in-own-home.sh FOLDER-PREFIX PROGRAM [ARGUMENT...]
#
# Runs one test program with a home folder and a temporary folder of its own, made fresh for this
# run in a new folder FOLDER-PREFIX.XXXXXX, so that the suite neither reads nor writes the home of
# the person running it (nor meets an install running there), and no run sees what an earlier one
# left. The folder goes when the program passes; after a failure it stays for a look and is named.
set -u

prefix=$1
shift
mkdir -p "$(dirname "$prefix")" || exit 1
root=$(mktemp -d "$prefix.XXXXXX") || exit 1
mkdir "$root/home" "$root/tmp" || exit 1

# The per-user folders, set rather than left to HOME: some libraries fall back to the home named
# in the user database, not to HOME (Mesa's shader cache does).
home=$root/home
XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state HOME=$home TMPDIR=$root/tmp "$@"
status=$?

if [ "$status" -eq 0 ]; then
  rm -rf "$root"
else
  echo "The test's home and temporary folders are kept in $root" >&2
fi
exit "$status"
