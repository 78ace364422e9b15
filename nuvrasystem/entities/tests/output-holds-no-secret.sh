#!/bin/sh
# Runs the tests of a test program that match a filter; fails when they fail,
# when none ran, or when anything the program printed holds the secret.
set -u
program=$1
filter=$2
secret=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" --gtest_filter="$filter" >"$out" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then
    cat "$out"
    exit "$rc"
fi
if ! grep -q '^\[  PASSED  \] [1-9]' "$out"; then
    cat "$out"
    echo "no test matched $filter"
    exit 1
fi
if grep -F -q -e "$secret" "$out"; then
    echo "the output of $filter holds the password"
    exit 1
fi
echo "$(grep -c '^\[       OK \]' "$out") tests ran; their output holds no password"
