#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need,
# and the fonts the page needs to draw mail in any script: Noto for the
# scripts DejaVu lacks (Devanagari and others), for Chinese, Japanese and
# Korean, and colour emoji.
# Idempotent: when everything is there it only checks. Installing needs root;
# run as another user it says what to run instead.
set -eu

export DEBIAN_FRONTEND=noninteractive

PACKAGES="
  build-essential cmake ninja-build ccache mold pkg-config git ca-certificates
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libsqlcipher-dev sqlcipher
  libgtk-3-dev libx11-dev libxtst-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbus-1-dev libglib2.0-dev-bin
  libnotify-dev libayatana-appindicator3-1 libsecret-1-dev libcurl4-openssl-dev libidn2-dev
  libasio-dev libgmime-3.0-dev libgumbo-dev nlohmann-json3-dev
  xvfb xauth x11-utils dbus gnome-keyring libsecret-tools
  dovecot-imapd isync python3-aiosmtpd curl minisign
  chromium
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
sqlcipher_ok() {
  dpkg-query -W -f='${Version}\n' libsqlcipher-dev 2>/dev/null | grep -q '^4\.'
}

# The web page's packages come from the npm lockfile with the machine's Node
# (20 or later). npm ci replaces node_modules, so it runs only when the
# lockfile changed since the last install.
ui_packages() {
  ui=$(dirname "$0")/../ui
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "setup: Node.js 20 or later with npm is needed for the web page" >&2
    exit 1
  fi
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 20 ]; then
    echo "setup: Node.js 20 or later is needed for the web page (found $(node -v))" >&2
    exit 1
  fi
  stamp="$ui/node_modules/.installed-lock"
  if [ -f "$stamp" ] && cmp -s "$ui/package-lock.json" "$stamp"; then
    return 0
  fi
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$ui/package-lock.json" "$stamp"
}

if [ -z "$missing" ] && sqlcipher_ok; then
  ui_packages
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "Packages are missing:$missing" >&2
  echo "Install them as root with:  sudo sh scripts/setup.sh" >&2
  exit 1
fi

# SQLCipher 4.6 comes from bookworm-backports (bookworm itself has 3.4).
# The archive address is the one this machine is already configured with.
if [ ! -f /etc/apt/sources.list.d/quillmere-backports.sources ] &&
   ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  if [ -z "$uri" ]; then
    echo "setup: no bookworm archive found in the apt configuration" >&2
    exit 1
  fi
  cat > /etc/apt/sources.list.d/quillmere-backports.sources <<SRC
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

# Only the SQLCipher packages are taken from backports; everything else stays
# on bookworm.
cat > /etc/apt/preferences.d/quillmere-sqlcipher.pref <<'PIN'
Package: libsqlcipher-dev libsqlcipher1 libsqlcipher0 sqlcipher
Pin: release n=bookworm-backports
Pin-Priority: 500
PIN

apt-get update -q
apt-get install -y -q --no-install-recommends $PACKAGES

if ! sqlcipher_ok; then
  echo "setup: libsqlcipher-dev is not 4.x" >&2
  exit 1
fi
ui_packages
