# Sourced by the window benchmarks: checks "$build/app/torv" exists, makes a scratch folder $work
# (removed on exit with every process in $pids), starts an X server of our own ($display) and the
# loopback fakes of the outside services, whose TORV_* variables it exports.
bin="$build/app/torv"
fakeworld="$build/tests/torv-fakeworld"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A process that ignores the polite stop for a minute is killed (the guard holds none of the
  # test's output open).
  for p in "${pids[@]}"; do
    { sleep 60; kill -9 "$p"; } >/dev/null 2>&1 &
    guard=$!
    wait "$p" 2>/dev/null || true
    kill "$guard" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The X server writes its display number to stdout once it accepts clients.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

if [ -x "$fakeworld" ]; then
  "$fakeworld" >"$work/fakeworld.env" 2>"$work/fakeworld.log" &
  pids+=($!)
  for _ in $(seq 600); do grep -q TORV_ "$work/fakeworld.env" 2>/dev/null && break; sleep 0.1; done
  set -a; . "$work/fakeworld.env"; set +a
fi
