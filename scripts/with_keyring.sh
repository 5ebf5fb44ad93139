#!/bin/sh
# with_keyring.sh COMMAND...: for a session without a desktop, under
# dbus-run-session. Starts gnome-keyring's Secret Service in that session,
# unlocked with the password typed here (the login keyring under
# ~/.local/share/keyrings is made with it the first time, and holds
# Quillmere's database key from then on, so type the same one every time),
# waits until it answers on the bus, then runs COMMAND.
set -eu

if [ -t 0 ]; then
  trap 'stty echo' EXIT INT TERM
  stty -echo
fi
printf 'Password of your login keyring: ' >&2
read -r password || true
if [ -t 0 ]; then
  stty echo
  echo >&2
fi
printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon detaches before it owns its name; a request before that would
# start a second, locked one.
gdbus wait --session --timeout 10 org.freedesktop.secrets
exec "$@"
