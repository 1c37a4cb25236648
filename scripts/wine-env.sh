# Sourced: . scripts/wine-env.sh BUILD_DIR
# A Wine prefix of the build tree's own (never the user's ~/.wine), quiet
# and without prompts, and COM ports that lead to fixed symbolic links in
# the build tree, re-pointed at each simulator's pseudo-terminal. COM1 is
# never mapped: Wine points it at this machine's real /dev/ttyS0 at every
# start, and test traffic would go to a real port.
wine_build_dir=$(cd "$1" && pwd)
export WINEPREFIX=$wine_build_dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine_links=$wine_build_dir/wine-ports
wine_mapped_ports="2 3 4 5 6 7 8 9"

# The link that COMn leads to.
wine_port_link() { echo "$wine_links/com$1"; }

# Makes the prefix once (about 5 s) with COM2 to COM9 mapped to their
# links; callers running side by side wait for the first.
wine_prefix_make() {
  mkdir -p "$wine_links"
  (
    flock 9
    [ -f "$WINEPREFIX/.vup-ports-mapped" ] && exit 0
    wineboot -i >"$wine_build_dir/wineboot.log" 2>&1
    local n
    for n in $wine_mapped_ports; do
      [ -e "$(wine_port_link "$n")" ] || ln -sfn /dev/null "$(wine_port_link "$n")"
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$(wine_port_link "$n")" /f \
        >>"$wine_build_dir/wineboot.log" 2>&1
    done
    # The port table is read when the server starts; this one writes the
    # registry out as it ends.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.vup-ports-mapped"
  ) 9>"$wine_build_dir/wine-prefix.lock"
}

# A server for the whole test run, its own output in a log: it reports
# every hang-up of a pseudo-terminal it has open, which would otherwise
# land in whatever output its first client had.
wine_server_start() {
  wineserver -p >"$wine_build_dir/wineserver.log" 2>&1 </dev/null &
}

wine_server_stop() { wineserver -k >/dev/null 2>&1 || true; }
