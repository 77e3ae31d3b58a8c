# Sourced by the benchmarks that run the real window: a private Xvfb and a fresh
# home in $work, both gone when the script exits. Sets DISPLAY and the folders
# WebKit and GTK write to.
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb writes its display number once it accepts clients.
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
number=$(head -n1 "$work/display")
mkdir -p "$work"/{config,data,cache,runtime}
chmod 700 "$work/runtime"
export DISPLAY=":$number" HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" LANG=C.UTF-8
