#!/bin/sh
# Run by `make run` before anything is built. Quillmere shows a window, keeps
# its database key in the desktop's Secret Service and reaches that over the
# session bus. When one of the three is missing this says so in one sentence,
# with the one line that provides it, and fails; otherwise it prints nothing.
set -u

with_keyring='dbus-run-session -- sh scripts/with_keyring.sh make run'

missing() {
  printf '%s\n' "$1" >&2
  exit 1
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  missing "Quillmere needs a display for its window: run make run from a terminal of your desktop session, or name the X display, as in: DISPLAY=:0 make run"
fi

no_bus="Quillmere needs a session bus with an unlocked keyring, which keeps its database key; start both for it with: $with_keyring"
# Without an address GLib uses \$XDG_RUNTIME_DIR/bus, and without that it
# would try to launch a bus of its own with dbus-launch.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && ! [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  missing "$no_bus"
fi

# gdbus comes with the build's packages; before the first set-up only the
# environment can be checked.
command -v gdbus >/dev/null 2>&1 || exit 0
ask_bus() {
  method=$1
  shift
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$method" "$@" 2>/dev/null
}
ask_bus GetId >/dev/null || missing "$no_bus"

# Running, or started on demand by the bus.
case "$(ask_bus NameHasOwner org.freedesktop.secrets) $(ask_bus ListActivatableNames)" in
  *"(true,)"* | *"'org.freedesktop.secrets'"*) ;;
  *) missing "Quillmere needs a Secret Service (such as gnome-keyring) on the session bus to keep its database key, and this session has none; start a session with an unlocked keyring with: $with_keyring" ;;
esac
exit 0
