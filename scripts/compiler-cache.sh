# Sourced by ./test, ./run, scripts/package-windows and the flavours in scripts/test.d: the one
# compiler cache they all share. It lives outside the clone, so a build in any folder of any
# clone on this machine compiles only what no earlier build compiled. CMake reads the launcher
# from the environment when it first configures a build folder.
# shellcheck shell=bash
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/trelvik-ccache}
if ! mkdir -p "$CCACHE_DIR" 2>/dev/null || [[ ! -w $CCACHE_DIR ]]; then
    CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/trelvik-ccache
fi
# Paths below the clone's root are hashed relative to it, so two clones share their entries.
CCACHE_BASEDIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
