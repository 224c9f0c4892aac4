#!/usr/bin/env bash
# What the callers of scripts/windows/build-deps read from it, checked on the path of a first
# build with every fetch and build skipped (its dry run), in a cache of its own: the prefix
# alone on standard output, an existing folder named by an absolute path, and the progress on
# standard error; a second run prints the same prefix and nothing else; a build that fails
# leaves standard output empty, says so once on standard error and ends with a failure status.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_deps=scripts/windows/build-deps
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fault() { echo "build-deps output: $*" >&2; failures=$((failures + 1)); }

# run_dry <cache> <dry-run value>: the status, with the two streams in $scratch/out and err.
run_dry() {
    local status=0
    TRELVIK_WINDOWS_DEPS_CACHE=$1 TRELVIK_WINDOWS_DEPS_DRY_RUN=$2 \
        "$build_deps" >"$scratch/out" 2>"$scratch/err" || status=$?
    return "$status"
}

cache=$scratch/cache
if ! run_dry "$cache" 1; then
    fault "a first dry run failed:"; cat "$scratch/err" >&2
fi
prefix=$(cat "$scratch/out")
if [[ $(wc -l <"$scratch/out") -ne 1 || $prefix != "$cache"/* || ! -d $prefix ]]; then
    fault "a first run printed '$(head -c 500 "$scratch/out")', not one line naming a folder in $cache"
fi
for library in abseil curl libsodium libepoxy; do
    grep -qx "build-deps: $library" "$scratch/err" || fault "no progress line for $library on standard error"
done
if ! run_dry "$cache" 1 || [[ $(cat "$scratch/out") != "$prefix" || -s $scratch/err ]]; then
    fault "a second run did not print the same prefix alone"
fi

# A failing library early, one built through CMake, and the two built by their own tools.
for library in abseil curl libsodium libepoxy; do
    status=0
    run_dry "$scratch/cache-$library" "$library" || status=$?
    if [[ $status -eq 0 || -s $scratch/out ]]; then
        fault "a failing $library gave status $status and standard output '$(head -c 500 "$scratch/out")'"
    fi
    if [[ $(grep -c '^build-deps: .*fail' "$scratch/err") -ne 1 ]]; then
        fault "a failing $library was not reported once on standard error:"; cat "$scratch/err" >&2
    fi
done

# Without a cache of its own a dry run would put its empty prefix where real ones live; the one
# this run was given, if any, is not its own.
status=0
env -u TRELVIK_WINDOWS_DEPS_CACHE TRELVIK_WINDOWS_DEPS_DRY_RUN=1 "$build_deps" >"$scratch/out" 2>"$scratch/err" || status=$?
if [[ $status -eq 0 || -s $scratch/out ]]; then
    fault "a dry run without TRELVIK_WINDOWS_DEPS_CACHE was not refused"
fi

if ((failures > 0)); then exit 1; fi
echo "build-deps output: as its callers expect"
