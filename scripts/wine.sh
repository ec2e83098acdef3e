# Shell functions for the scripts that run Windows programs under Wine;
# source it from the top of the tree.
#   install_wine [PACKAGE...]  32-bit Wine (adding the i386 architecture
#                              first), and any other Debian packages given
#   start_wine FOLDER          a fresh 32-bit Wine prefix in FOLDER, Wine's
#                              own messages silenced, its server running
#   stop_wine                  stops the server of that prefix, if started

install_wine() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  scripts/install-deps.sh "$@" wine wine32:i386
}

# The server and Wine's own services keep the descriptors of whoever starts
# them: started here on /dev/null, they hold no pipe open that a reader of
# the output would wait on.
start_wine() {
  export WINEPREFIX=$1/prefix WINEARCH=win32 WINEDEBUG=-all
  wine_started_prefix=$WINEPREFIX
  mkdir "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i </dev/null >/dev/null 2>&1
}

# Only the server of the prefix started here: never one that the user or
# another script has running in another prefix.
stop_wine() {
  if [ -n "${wine_started_prefix:-}" ]; then
    WINEPREFIX=$wine_started_prefix wineserver -k >/dev/null 2>&1 || true
  fi
}
