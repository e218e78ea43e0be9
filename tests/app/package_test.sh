#!/usr/bin/env bash
# Builds the .deb with CPack from a finished build and checks what it holds:
#
#   package_test.sh BUILD_DIR
#
# - the control fields, and a Depends that names the package of every shared library the
#   programs link (as dpkg-shlibdeps finds them, when it is installed);
# - the files: both programs, the desktop entry, the metainfo, the icons at their sizes,
#   the autostart entry;
# - the desktop entries' name, comment, icon and command.
# Exit 77 (skipped) when not run as root: dpkg-shlibdeps and the owner check want the
# package database of the machine the package is for.
set -euo pipefail

build=${1:?usage: package_test.sh BUILD_DIR}
if [[ $(id -u) != 0 ]]; then
  echo "skipped: not root"
  exit 77
fi

work=$(mktemp -d /tmp/varko-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/varko_*.deb 2>/dev/null | sed -n 1p)
[[ -n $deb ]] || fail "no varko_*.deb in $(ls "$work/out")"
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == varko ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Version) && -n $(field Maintainer) ]] || fail "Version or Maintainer missing"
[[ $(field Description) == "Your agents at a glance"* ]] || fail "Description: $(field Description)"
depends=$(field Depends)
echo "Depends: $depends"

# Package names only, one a line.
names() { tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/^ +//; s/ +$//' | sed '/^$/d' | sort -u; }
declare_names=$(names <<<"$depends")
for want in libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libnotify4 libcurl4 libsimdjson14 \
  libcpp-httplib0.11; do
  grep -qx "$want" <<<"$declare_names" || fail "Depends lacks $want"
done

dpkg-deb -x "$deb" "$work/root"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/varko ./usr/bin/varko-web ./usr/bin/varko-status ./usr/share/applications/dev.varko.Varko.desktop \
  ./usr/share/metainfo/dev.varko.Varko.metainfo.xml \
  ./usr/share/varko/waybar.jsonc ./usr/share/varko/i3blocks.conf ./usr/share/varko/polybar.ini \
  ./usr/share/icons/hicolor/scalable/apps/dev.varko.Varko.svg; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x$size/apps/dev.varko.Varko.png
  [[ -f $work/root/$icon ]] || fail "the package lacks $icon"
  [[ $(identify -format '%wx%h' "$work/root/$icon") == "${size}x$size" ]] || fail "$icon is not ${size}x$size"
done
[[ -x $work/root/usr/bin/varko && -x $work/root/usr/bin/varko-web && -x $work/root/usr/bin/varko-status ]] ||
  fail "the programs are not executable"

# Start at login writes its own entry; the package ships none to copy by hand.
grep -q "autostart" <<<"$contents" && fail "the package ships an autostart entry"
for entry in applications/dev.varko.Varko.desktop; do
  file=$work/root/usr/share/$entry
  for line in "[Desktop Entry]" "Type=Application" "Name=Varko" "Comment=Your agents at a glance" "Icon=dev.varko.Varko" \
    "Exec=varko"; do
    grep -qxF -- "$line" "$file" || fail "$entry lacks \"$line\""
  done
done

# Every library the programs link must come from a package Depends names.
if command -v dpkg-shlibdeps >/dev/null; then
  mkdir -p "$work/shlibs/debian"
  touch "$work/shlibs/debian/control"
  found=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$work/root/usr/bin/varko" "$work/root/usr/bin/varko-web" \
    "$work/root/usr/bin/varko-status" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
  echo "dpkg-shlibdeps: $found"
  missing=$(comm -23 <(names <<<"$found") <(echo "$declare_names"))
  [[ -z $missing ]] || fail "Depends lacks packages the programs link: $(tr '\n' ' ' <<<"$missing")"
else
  echo "dpkg-shlibdeps not installed: the library check is left out"
fi
echo "package test passed"
