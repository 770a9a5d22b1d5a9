#!/usr/bin/env bash
# Plays the user's web browser in sign-in tests. Registered (in a test's own XDG folders) as the
# handler of http and https addresses, so the program's "open in the browser" starts it:
#   scripted-browser.sh STATE_DIR URL
# It detaches from the program at once, as a browser does, notes its pid in STATE_DIR/pids (the
# test stops what is still running by that id), records the address in STATE_DIR/opened, asks the
# address, and hands the redirect target (the provider's answer, a parlune: link) to the desktop
# with xdg-open, which starts the program or hands the link to the running one. The link itself is
# recorded in STATE_DIR/links for the test's secret scan; nothing of it goes to the output.
# While STATE_DIR/hold exists the hand-over waits (at most 60 s), so a test can close the program
# between the click and the link.
set -u
state=$1
url=$2
if [ -z "${PARLUNE_SCRIPTED_BROWSER_DETACHED:-}" ]; then
  PARLUNE_SCRIPTED_BROWSER_DETACHED=1 setsid "$0" "$state" "$url" </dev/null >>"$state/browser.log" 2>&1 &
  exit 0
fi
echo $$ >> "$state/pids"
printf '%s\n' "$url" >> "$state/opened"
for _ in $(seq 600); do
  [ -e "$state/hold" ] || break
  sleep 0.1
done
link=$(curl -s -o /dev/null -w '%{redirect_url}' --max-time 10 "$url")
if [ -z "$link" ]; then
  echo "scripted browser: the address answered no redirect"
  exit 1
fi
printf '%s\n' "$link" >> "$state/links"
xdg-open "$link"
echo "scripted browser: xdg-open ended with $?"
