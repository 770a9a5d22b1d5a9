#!/usr/bin/env bash
# The private desktop answers: a window appears on its display and the sound server on its socket.
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "test environment not set"

xev -name parlune-smoke >/dev/null 2>&1 &
xev_pid=$!
trap 'kill $xev_pid 2>/dev/null; wait $xev_pid 2>/dev/null' EXIT
found=0
for _ in $(seq 1 100); do
  if xwininfo -name parlune-smoke >/dev/null 2>&1; then found=1; break; fi
  sleep 0.05
done
[ $found = 1 ] || fail "no window appeared on $DISPLAY"

info=$(pactl info) || fail "pactl info did not answer on $PULSE_SERVER"
grep -q "Default Sink: spk" <<<"$info" || fail "default sink is not spk"
grep -q "Default Source: fakemic" <<<"$info" || fail "default source is not fakemic"
dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus org.freedesktop.DBus.ListNames >/dev/null \
  || fail "session bus does not answer"
echo "smoke: display $DISPLAY, sound server and session bus answer"
