# The private desktop the tests run in: Xvfb, openbox, xcompmgr, a D-Bus session and a sound server
# (PipeWire with its PulseAudio service, or PulseAudio: PARLUNE_SOUND_SERVER=pipewire|pulseaudio)
# with virtual devices, each started here and stopped by its process id.
#
#   source tests/env/testenv.sh
#   testenv_start DIR     # (PARLUNE_TESTENV_SCREEN, default 1280x800x24, sets the screen) exports DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS, PARLUNE_TESTENV, PARLUNE_SOUND_SERVER
#   testenv_stop          # stops what testenv_start started, newest first
#
#   testenv_wayland_start # a headless Wayland compositor with XWayland beside it (below)
#
# Virtual audio: sink "spk" (Speaker, the default sink), sink "micfeed" (MicFeed) whose monitor is
# remapped to the source "fakemic" (FakeMic, the default source). Play into micfeed to speak into
# the microphone: paplay --device=micfeed speech.wav

testenv_pids=()

_testenv_track() {
  testenv_pids+=("$1")
  echo "$1 $2" >> "$PARLUNE_TESTENV/pids"
}

_testenv_wait_for() {  # description, tries of 50 ms, command...
  local what=$1 tries=$2
  shift 2
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "testenv: $what did not start" >&2
  return 1
}

testenv_start() {
  local dir
  dir=$(realpath -m "$1")
  mkdir -p "$dir"
  export PARLUNE_TESTENV="$dir"
  : > "$dir/pids"

  # X server on the first free display.
  rm -f "$dir/display"
  Xvfb -displayfd 9 -screen 0 "${PARLUNE_TESTENV_SCREEN:-1280x800x24}" -nolisten tcp -noreset 9>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  _testenv_track $! Xvfb
  _testenv_wait_for "Xvfb" 200 test -s "$dir/display" || return 1
  export DISPLAY=":$(head -n1 "$dir/display")"
  _testenv_wait_for "the X display" 100 xdpyinfo || return 1

  # Session bus.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" >"$dir/dbus.log" 2>&1 &
  _testenv_track $! dbus-daemon
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  _testenv_wait_for "the session bus" 100 test -S "$dir/bus" || return 1

  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  _testenv_track $! openbox
  _testenv_wait_for "openbox" 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || return 1
  xcompmgr >"$dir/xcompmgr.log" 2>&1 &
  _testenv_track $! xcompmgr

  _testenv_sound_server "$dir" || return 1

  {
    echo "export DISPLAY='$DISPLAY'"
    echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    echo "export PULSE_SERVER='$PULSE_SERVER'"
    echo "export PARLUNE_SOUND_SERVER='$PARLUNE_SOUND_SERVER'"
    [ -z "${PIPEWIRE_RUNTIME_DIR:-}" ] || echo "export PIPEWIRE_RUNTIME_DIR='$PIPEWIRE_RUNTIME_DIR'"
    echo "export PARLUNE_TESTENV='$dir'"
  } > "$dir/env"
  return 0
}

# The sound server of the desktop, chosen by PARLUNE_SOUND_SERVER: "pipewire" (the default, what
# the desktops run: PipeWire, its session manager wireplumber and its PulseAudio service
# pipewire-pulse) or "pulseaudio". Either has its own socket, home, runtime and configuration
# folders under DIR, so nothing of the machine's own sound setup is read or touched, and carries
# the same devices.
_testenv_sound_server() {  # DIR
  local dir=$1
  export PARLUNE_SOUND_SERVER=${PARLUNE_SOUND_SERVER:-pipewire}
  case $PARLUNE_SOUND_SERVER in
    pipewire) _testenv_pipewire "$dir" || return 1 ;;
    pulseaudio) _testenv_pulseaudio "$dir" || return 1 ;;
    *)
      echo "testenv: PARLUNE_SOUND_SERVER is '$PARLUNE_SOUND_SERVER'; it takes pipewire or pulseaudio" >&2
      return 1
      ;;
  esac
}

_testenv_pulseaudio() {  # DIR
  local dir=$1
  unset PIPEWIRE_RUNTIME_DIR
  mkdir -p "$dir/pulse/home" "$dir/pulse/runtime"
  chmod 700 "$dir/pulse/runtime"
  {
    echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native"
    _testenv_device_modules | sed 's/^/load-module /'
    echo "set-default-sink spk"
    echo "set-default-source fakemic"
  } > "$dir/pulse/default.pa"
  HOME="$dir/pulse/home" XDG_RUNTIME_DIR="$dir/pulse/runtime" \
    pulseaudio -n -F "$dir/pulse/default.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    --log-target=file:"$dir/pulse/log.txt" >/dev/null 2>&1 &
  _testenv_track $! pulseaudio
  export PULSE_SERVER="unix:$dir/pulse/native"
  _testenv_wait_for "PulseAudio" 200 pactl info || return 1
}

# The devices of both servers, as module arguments: sink "spk", sink "micfeed", and "fakemic"
# remapped from micfeed's monitor.
_testenv_device_modules() {
  echo "module-null-sink sink_name=spk sink_properties=device.description=Speaker"
  echo "module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed"
  echo "module-remap-source master=micfeed.monitor source_name=fakemic source_properties=device.description=FakeMic"
}

# PipeWire as a desktop runs it (Debian's own configuration), headless: the session manager looks
# for no hardware (ALSA, Bluetooth, cameras), and none of the three processes talks to the
# desktop's X server or session bus (they share a bus of their own, which the session manager
# cannot run without). The devices are made through the PulseAudio service, as the
# tests make theirs; the session manager then names the defaults.
_testenv_pipewire() {  # DIR
  local dir=$1 pw=$1/pipewire
  mkdir -p "$pw/home" "$pw/runtime" "$pw/state" "$pw/config/wireplumber/main.lua.d" \
    "$pw/config/wireplumber/bluetooth.lua.d"
  chmod 700 "$pw/runtime"
  printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" "libcamera_monitor.enabled = false" \
    > "$pw/config/wireplumber/main.lua.d/60-headless.lua"
  echo "bluez_monitor.enabled = false" > "$pw/config/wireplumber/bluetooth.lua.d/60-headless.lua"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$pw/bus" >"$pw/dbus.log" 2>&1 &
  _testenv_track $! dbus-daemon
  _testenv_wait_for "the sound server's bus" 100 test -S "$pw/bus" || return 1
  local run=(env -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE "DBUS_SESSION_BUS_ADDRESS=unix:path=$pw/bus"
    "HOME=$pw/home" "XDG_RUNTIME_DIR=$pw/runtime" "PIPEWIRE_RUNTIME_DIR=$pw/runtime" "XDG_CONFIG_HOME=$pw/config"
    "XDG_STATE_HOME=$pw/state" "XDG_DATA_HOME=$pw/home/.local/share" "DISABLE_RTKIT=1")
  "${run[@]}" pipewire >"$pw/pipewire.log" 2>&1 &
  _testenv_track $! pipewire
  _testenv_wait_for "PipeWire" 200 test -S "$pw/runtime/pipewire-0" || return 1
  "${run[@]}" wireplumber >"$pw/wireplumber.log" 2>&1 &
  _testenv_track $! wireplumber
  "${run[@]}" pipewire-pulse >"$pw/pipewire-pulse.log" 2>&1 &
  _testenv_track $! pipewire-pulse
  export PULSE_SERVER="unix:$pw/runtime/pulse/native"
  export PIPEWIRE_RUNTIME_DIR="$pw/runtime"
  _testenv_wait_for "pipewire-pulse" 200 pactl info || return 1
  local args
  while read -r args; do
    # shellcheck disable=SC2086  # the module's arguments are words
    pactl load-module $args >/dev/null || { echo "testenv: pactl load-module $args failed" >&2; return 1; }
  done < <(_testenv_device_modules)
  # The session manager keeps the defaults: they hold once it has taken them up (and the first
  # sink, not the dummy output the service makes while there is none).
  _testenv_wait_for "PipeWire's default devices" 200 sh -c \
    'pactl set-default-sink spk && pactl set-default-source fakemic && pactl info | grep -q "^Default Sink: spk$" && pactl info | grep -q "^Default Source: fakemic$"' \
    || return 1
}

# A headless Wayland compositor (Debian's sway, a wlroots compositor, without outputs or input
# devices of the machine) with XWayland, in a folder of its own. Sway refuses to run as root, so it
# runs as the unprivileged user parlune-wayland (created when missing) with its own runtime folder;
# XWayland lets this user's programs in too (xhost). Exports WAYLAND_DISPLAY (the socket's path),
# SWAYSOCK (its IPC socket, for swaymsg) and DISPLAY (XWayland's display, in place of Xvfb's), and
# XDG_SESSION_TYPE=wayland; stopped by testenv_stop like the rest.
testenv_wayland_user=parlune-wayland
testenv_folders=()
testenv_wayland_start() {
  local user=$testenv_wayland_user dir
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || {
      echo "testenv: could not create the user $user for the compositor" >&2
      return 1
    }
  fi
  dir=$(mktemp -d /tmp/parlune-wayland-XXXXXX)
  testenv_folders+=("$dir")
  chmod 755 "$dir"
  mkdir -p "$dir/runtime" "$dir/out"
  chown "$user:" "$dir/runtime" "$dir/out"
  chmod 700 "$dir/runtime"
  cat > "$dir/config" <<SWAY
xwayland enable
output HEADLESS-1 resolution 1920x1080
default_border none
focus_on_window_activation focus
exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo "\$DISPLAY \$WAYLAND_DISPLAY \$SWAYSOCK" > $dir/out/session.partial && mv $dir/out/session.partial $dir/out/session'
SWAY
  chmod 644 "$dir/config"
  env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 setpriv --reuid="$user" --regid="$user" --clear-groups sway -c "$dir/config" \
    >"$dir/sway.log" 2>&1 &
  _testenv_track $! sway
  _testenv_wait_for "sway" 400 test -s "$dir/out/session" || { cat "$dir/sway.log" >&2; return 1; }
  local x_display socket ipc
  read -r x_display socket ipc < "$dir/out/session"
  export DISPLAY=$x_display WAYLAND_DISPLAY=$dir/runtime/$socket SWAYSOCK=$ipc XDG_SESSION_TYPE=wayland
  _testenv_wait_for "XWayland" 200 xdpyinfo || return 1
  {
    echo "export DISPLAY='$DISPLAY'"
    echo "export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'"
    echo "export SWAYSOCK='$SWAYSOCK'"
    echo "export XDG_SESSION_TYPE=wayland"
  } >> "$PARLUNE_TESTENV/env"
}

testenv_stop() {
  local i pid dir
  for ((i = ${#testenv_pids[@]} - 1; i >= 0; i--)); do
    pid=${testenv_pids[i]}
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${testenv_pids[@]}"; do
    for ((k = 0; k < 100; k++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  testenv_pids=()
  for dir in "${testenv_folders[@]}"; do rm -rf "$dir"; done
  testenv_folders=()
}

# A comma-decimal locale (de_DE.UTF-8) generated into DIR, kept there for later runs, with
# PARLUNE_TEST_LOCPATH naming the folder; a test points LOCPATH at it before it sets the locale.
testenv_locales() {  # DIR
  local dir=$1
  if [ ! -d "$dir/de_DE.UTF-8" ]; then
    mkdir -p "$dir"
    localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8.partial" >/dev/null 2>&1 || {
      echo "testenv: could not generate de_DE.UTF-8 (Debian's locales package)" >&2
      rm -rf "$dir/de_DE.UTF-8.partial"
      return 1
    }
    mv "$dir/de_DE.UTF-8.partial" "$dir/de_DE.UTF-8"
  fi
  export PARLUNE_TEST_LOCPATH="$dir"
}

# Answers 0 when no process recorded in DIR/pids is still alive.
testenv_none_left() {
  local dir=$1 pid name left=0
  [ -f "$dir/pids" ] || return 0
  while read -r pid name; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "testenv: $name ($pid) is still running" >&2
      left=1
    fi
  done < "$dir/pids"
  return $left
}

# A private desktop of its own for one test suite, in a fresh folder, stopped (and checked for
# processes left behind) when the calling script exits. NAME names the suite in that message;
# PARLUNE_TESTENV_SCREEN sets the screen as for testenv_start.
testenv_own() {  # NAME
  _testenv_own_name=$1
  _testenv_own_dir=$(mktemp -d "/tmp/parlune-$1-XXXXXX")
  trap _testenv_own_end EXIT
  testenv_start "$_testenv_own_dir/env"
}

_testenv_own_end() {
  testenv_stop
  testenv_none_left "$_testenv_own_dir/env" || echo "$_testenv_own_name: processes were left behind" >&2
  rm -rf "$_testenv_own_dir"
}
