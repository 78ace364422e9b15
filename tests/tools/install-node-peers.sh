#!/bin/sh
# Installs the npm test peers of a package folder's lock file into the build
# tree: install-node-peers.sh <folder with package.json and package-lock.json> <destination>.
set -eu
src=$1
dest=$2
mkdir -p "$dest"
if [ -d "$dest/node_modules" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
npm ci --prefix "$dest" --no-audit --no-fund --loglevel=error
