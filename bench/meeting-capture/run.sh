#!/usr/bin/env bash
# One row on each sound server: capture.mjs in the bench's private desktop, then again in a private
# desktop of its own on the other server (PipeWire and PulseAudio, tests/env/testenv.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
node bench/meeting-capture/capture.mjs || exit 1
case ${PARLUNE_SOUND_SERVER:-pipewire} in
  pipewire) other=pulseaudio ;;
  *) other=pipewire ;;
esac
env -u PARLUNE_TESTENV PARLUNE_SOUND_SERVER="$other" bash -c \
  'source tests/env/testenv.sh && testenv_own meeting-capture-bench && node bench/meeting-capture/capture.mjs'
