#!/usr/bin/env bash
# Installs the built .deb on this machine with apt-get, as a user would, checks the result,
# and removes it again. Root only; changes the machine's package set while it runs.
#
#   package_check.sh PATH/TO/varko_VERSION_ARCH.deb
#
# Checks: apt-get resolves the Depends from Debian 12's packages, both programs run from
# the PATH (varko-web --help), the desktop entry, the metainfo and the icons are where the
# desktop looks for them (and pass desktop-file-validate and appstreamcli validate where
# those are installed), and the package removes cleanly.
set -euo pipefail

deb=${1:?usage: package_check.sh PATH/TO/varko_VERSION_ARCH.deb}
[[ $(id -u) == 0 ]] || { echo "package_check.sh: run as root" >&2; exit 2; }
[[ -f $deb ]] || { echo "package_check.sh: no such file $deb" >&2; exit 2; }
deb=$(realpath "$deb")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' varko 2>/dev/null | grep -q "install ok installed"; then
  fail "varko is installed already; remove it first"
fi
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq varko >/dev/null 2>&1 || true' EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb"
dpkg-query -W -f='${Status}\n' varko | grep -qx "install ok installed" || fail "varko is not installed"
[[ $(command -v varko) == /usr/bin/varko ]] || fail "varko is not on the PATH"
varko-web --help | grep -q '^usage: varko-web' || fail "varko-web does not run"
varko-status --help | grep -q '^usage: varko-status' || fail "varko-status does not run"
ldd /usr/bin/varko | grep -q 'not found' && fail "varko misses libraries: $(ldd /usr/bin/varko | grep 'not found')"
entry=/usr/share/applications/dev.varko.Varko.desktop metainfo=/usr/share/metainfo/dev.varko.Varko.metainfo.xml
[[ -f $entry ]] || fail "no desktop entry"
[[ -f $metainfo ]] || fail "no metainfo"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
fi
for size in 16 22 24 32 48 64 128 256; do
  [[ -f /usr/share/icons/hicolor/${size}x$size/apps/dev.varko.Varko.png ]] || fail "no ${size}px icon"
done
[[ -f /usr/share/icons/hicolor/scalable/apps/dev.varko.Varko.svg ]] || fail "no scalable icon"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq varko
[[ ! -e /usr/bin/varko ]] || fail "removing the package left /usr/bin/varko"
trap - EXIT
echo "package check passed: $(basename "$deb") installs, runs and removes cleanly"
