#!/bin/sh
# Installs the npm test peers of the lock file into the build tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
mkdir -p "$dest"
if [ -d "$dest/node_modules" ] && cmp -s "$here/node/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
cp "$here/node/package.json" "$here/node/package-lock.json" "$dest/"
npm ci --prefix "$dest" --no-audit --no-fund --loglevel=error
