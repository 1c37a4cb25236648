# Sourced: . scripts/wine-env.sh BUILD_DIR
# A Wine prefix of the build tree's own (never the user's ~/.wine), quiet
# and without prompts, and COM ports that lead to fixed symbolic links in
# the build tree, re-pointed at each simulator's pseudo-terminal. COM1 is
# never used: Wine points it at this machine's real /dev/ttyS0 at every start.
wine_build_dir=$(cd "$1" && pwd)
export WINEPREFIX=$wine_build_dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine_links=$wine_build_dir/wine-ports

# The link that COMn leads to.
wine_port_link() { echo "$wine_links/com$1"; }

# Makes the prefix once (about 5 s), maps COM2 to COM9 to their links, and
# starts a wine server that lasts until wine_server_stop, its own output in
# a log (it reports every hang-up of a pseudo-terminal it has open).
wine_prefix_ready() {
  mkdir -p "$wine_links"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$wine_build_dir/wineboot.log" 2>&1
    wineserver -w
  fi
  wineserver -p >"$wine_build_dir/wineserver.log" 2>&1 </dev/null &
  local n
  for n in 2 3 4 5 6 7 8 9; do
    [ -e "$(wine_port_link $n)" ] || ln -sfn /dev/null "$(wine_port_link $n)"
  done
  if ! grep -q "\"COM9\"=\"$(wine_port_link 9)\"" "$WINEPREFIX/system.reg" 2>/dev/null; then
    for n in 2 3 4 5 6 7 8 9; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$(wine_port_link $n)" /f >/dev/null 2>&1
    done
    # The port table is read when the server starts.
    wineserver -k || true
    wineserver -w || true
    wineserver -p >"$wine_build_dir/wineserver.log" 2>&1 </dev/null &
  fi
}

wine_server_stop() { wineserver -k >/dev/null 2>&1 || true; }
