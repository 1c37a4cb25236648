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
    # The lock's descriptor is closed for everything Wine starts: its
    # server and services outlive the command and would hold the lock.
    wineboot -i >"$wine_build_dir/wineboot.log" 2>&1 9>&-
    local n
    for n in $wine_mapped_ports; do
      [ -e "$(wine_port_link "$n")" ] || ln -sfn /dev/null "$(wine_port_link "$n")"
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$(wine_port_link "$n")" /f \
        >>"$wine_build_dir/wineboot.log" 2>&1 9>&-
    done
    # The port table is read when the server starts; this one writes the
    # registry out as it ends.
    wineserver -k >/dev/null 2>&1 9>&- || true
    wineserver -w >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.vup-ports-mapped"
  ) 9>"$wine_build_dir/wine-prefix.lock"
}

# Whether a server runs for the prefix: its socket exists. Debian's Wine
# keeps the server's folder under a name of its own, given in the prefix.
wine_server_running() {
  local server_dir
  server_dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
  local roots=("${TMPDIR:-/tmp}/.wine-$(id -u)")
  [ -f "$WINEPREFIX/wineserver" ] && roots+=("${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver")")
  local root
  for root in "${roots[@]}"; do
    [ -S "$root/$server_dir/socket" ] && return 0
  done
  return 1
}

# Starts a server for the prefix unless one runs, with its own output in a
# log (it reports every hang-up of a pseudo-terminal it has open, which
# would otherwise land in whatever output its first client had), and waits
# for one client to have run: programs that start side by side on a server
# still coming up can hang for good under Wine 8. Also the check that the
# ports are mapped. PERSISTENCE: seconds the server stays after its last
# client, or empty for "until wine_server_stop".
wine_server_start() {
  local persistence=${1:-}
  (
    flock 9
    wine_server_running && exit 0
    wineserver "-p$persistence" >"$wine_build_dir/wineserver.log" 2>&1 </dev/null 9>&- &
    if ! wine reg query 'HKLM\Software\Wine\Ports' /v COM9 >"$wine_build_dir/wine-ports.txt" 2>&1 9>&-; then
      echo "wine-env: the Wine prefix $WINEPREFIX does not answer or has no COM9 mapped:" >&2
      cat "$wine_build_dir/wine-ports.txt" >&2
      exit 1
    fi
  ) 9>"$wine_build_dir/wine-server.lock"
}

wine_server_stop() { wineserver -k >/dev/null 2>&1 || true; }
