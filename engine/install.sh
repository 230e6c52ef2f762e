#!/bin/sh
# Moves the installer's staged plug-in bundles into place. The installer runs it with /bin/sh
# from its staging folder, with the user's own rights:
#
#   install.sh BUNDLE...
#
# where each BUNDLE is these words, in this order:
#
#   FOLDER  the folder the bundle goes into; made when missing
#   PLACE   the bundle's place in FOLDER
#   STAGED  the complete new bundle, possibly on another file system
#   ASIDE   the mktemp template of a copy set aside beside PLACE
#           (FOLDER/.<name of PLACE>.kvaside.XXXXXXXXXX)
#   N COPY...   the number of copies that earlier runs set aside, then those copies
#
# Prints "KV_INSTALL_OK" on a line of its own once every bundle is in place. The first step that
# fails prints "KV_INSTALL_FAILED: " and the number of the path it failed on, and stops: 2i for
# the FOLDER of bundle i (counted from 0), 2i+1 for its PLACE. Paths come in only as arguments,
# never as program text, and are never printed: what rmtree, drop and the first flushes would
# say about a path is dropped, since a path may hold a line feed or a line that reads like a
# marker. The installer hands its install lock and the staging folder's lock on as
# descriptors 3 and 4: the shell and its tools hold them until they end, also when the
# installer dies.

exec 2>&1

fail() { printf '%s\n' "KV_INSTALL_FAILED: $1"; exit 1; }

# Whether something, a link that leads nowhere included, stands at $1.
present() { [ -e "$1" ] || [ -h "$1" ]; }

# Sets findable to $1 in a form that find never reads as an option: "./" before a relative path.
toFindable() {
  case $1 in
    /*) findable=$1 ;;
    *) findable=./$1 ;;
  esac
}

# Removes $1 with everything in it. rm cannot empty a read-only folder, so where it fails the
# folders inside are made writable, never through a link and never a file (a file may be a hard
# link to one of the user's elsewhere), and rm tries again.
rmtree() {
  present "$1" || return 0
  rm -rf -- "$1" && return 0
  if [ ! -h "$1" ]; then
    toFindable "$1"
    find "$findable" -type d -exec chmod u+w {} +
  fi
  rm -rf -- "$1"
} 2>/dev/null

# Removes $1; what cannot be removed (a folder of another user inside it) is moved aside to a
# new name made from the template $2, so that it never stands in a later run's way.
drop() {
  rmtree "$1" && return 0
  setAside=$(mktemp -d -- "$2") || return 1
  mv -f -T -- "$1" "$setAside" && return 0
  rmdir -- "$setAside"
  false
} 2>/dev/null

# Flushes the new bundle at $1 to the disk, its own files and folders only (never through a
# link), deepest first, $1 itself last. sync opens each, which fails for one the user may
# neither read nor write.
flushBundle() {
  toFindable "$1"
  find "$findable" -depth ! -type l -exec sync -- {} +
}

# Places bundle number $1, whose words (see above) follow: its folder is made, the copies that
# earlier runs set aside beside it go, and the new bundle is put in place. The new bundle is
# first moved beside its place, to PLACE.kvnew, and flushed: across file systems a move is a copy
# that a full disk can cut short, and a power cut loses what is not yet written. Only once it is
# there whole is the old one moved aside to PLACE.kvold (a folder cannot be renamed over a
# folder) and the new one renamed into place; then the old one goes. A file system that refuses
# to flush a folder, or a file sync cannot open, is flushed whole instead, through the new bundle
# or else through the folder. On a failure the old bundle stays or is put back, and the partial
# copy goes. A run killed between the two renames left the place empty and the old bundle at
# PLACE.kvold: this run puts it back first. mv -T never moves a folder into a folder that stands
# at the target.
placeBundle() {
  folder=$2 place=$3 staged=$4 aside=$5 count=$6 atPlace=$(($1 * 2 + 1))
  mkdir -p -- "$folder" || fail $(($1 * 2))
  shift 6
  while [ "$count" -gt 0 ]; do
    rmtree "$1"
    shift
    count=$((count - 1))
  done
  new=$place.kvnew old=$place.kvold
  if present "$old" && ! present "$place"; then
    mv -f -T -- "$old" "$place" || fail "$atPlace"
  fi
  { drop "$new" "$aside" && drop "$old" "$aside"; } || fail "$atPlace"
  mv -f -T -- "$staged" "$new" || { rm -rf -- "$new"; fail "$atPlace"; }
  flushBundle "$new" 2>/dev/null || sync -f -- "$new" 2>/dev/null || sync -f -- "$folder" ||
    { rm -rf -- "$new"; fail "$atPlace"; }
  if present "$place"; then
    mv -f -T -- "$place" "$old" || { rm -rf -- "$new"; fail "$atPlace"; }
  fi
  mv -f -T -- "$new" "$place" || {
    if present "$old"; then mv -f -T -- "$old" "$place"; fi
    rm -rf -- "$new"
    fail "$atPlace"
  }
  drop "$old" "$aside"
}

# Bundle by bundle, each taking its four paths, its count and that many copies.
index=0
while [ "$#" -gt 0 ]; do
  placeBundle "$index" "$@"
  shift $((5 + $5))
  index=$((index + 1))
done
echo KV_INSTALL_OK
