#!/usr/bin/env bash
# The Debian packages of scripts/package, as a user gets them.
#   package_test.sh build
#       runs scripts/package (which writes build/package)
#   package_test.sh contents DIR CHECK_EXPORTS
#       every package in DIR: its architecture, its files, its Depends (the
#       package of every library its programs and plug-in link, and the
#       plug-in package of the same version for the tools), and the packaged
#       plug-in's dynamic symbols (get_providers only, also once stripped)
#   package_test.sh install DIR
#       installs the build machine's packages with apt-get, runs the installed
#       programs from PATH, and removes the packages again, also on failure
# Installing changes the machine: it runs only where ADW300_PACKAGE_TESTS=1
# (the test preset "package", scripts/test package), as root, and never over
# adw300 packages that are already installed. Status 77: skipped.
set -euo pipefail

mode=$1
dir=${2:-}
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[[ ${ADW300_PACKAGE_TESTS:-} == 1 ]] ||
  skip "the package tests run with ADW300_PACKAGE_TESTS=1: ctest --preset package, or scripts/test package"
command -v dpkg >/dev/null || skip "dpkg missing: not a Debian machine"
if [[ $mode == build ]]; then
  exec "$(dirname "$0")/../../scripts/package"
fi

native=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$(ls "$dir"/adw300-plugin_*_"$native".deb | head -n 1)" Version) ||
  fail "no adw300-plugin package for $native in $dir: run scripts/package"
deb() {  # deb NAME ARCH: the package file
  local file=$dir/$1_${version}_$2.deb
  [[ -f $file ]] || fail "missing $file"
  echo "$file"
}

check_contents() {  # check_contents ARCH TRIPLET
  local arch=$1 triplet=$2 plugin tools work
  plugin=$(deb adw300-plugin "$arch")
  tools=$(deb adw300-tools "$arch")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN

  for file in "$plugin" "$tools"; do
    [[ $(dpkg-deb -f "$file" Architecture) == "$arch" ]] || fail "$file: Architecture $(dpkg-deb -f "$file" Architecture)"
  done
  [[ $(dpkg-deb -f "$plugin" Package) == adw300-plugin && $(dpkg-deb -f "$tools" Package) == adw300-tools ]] ||
    fail "package names"

  # The files, at the paths the docs give.
  local plugin_so=./usr/lib/$triplet/adw300/libadw300.so
  [[ $(dpkg-deb -c "$plugin" | awk '$1 ~ /^-/ {print $6}') == "$plugin_so" ]] ||
    fail "$plugin holds other files than $plugin_so: $(dpkg-deb -c "$plugin")"
  local listing
  listing=$(dpkg-deb -c "$tools" | awk '$1 ~ /^-/ {print $6}')
  for path in ./usr/bin/adw300-host ./usr/bin/adw300-sim ./usr/share/doc/adw300-tools/README.md \
              ./usr/share/doc/adw300-tools/docs/target.md ./usr/share/doc/adw300-tools/docs/runner.md \
              ./usr/share/doc/adw300-tools/docs/deploy.md ./usr/share/doc/adw300-tools/examples/site.json.example \
              ./usr/lib/systemd/system/adw300-host.service; do
    grep -qxF "$path" <<<"$listing" || fail "$tools lacks $path"
  done
  # The maintainer scripts that tell systemd of the unit, executable.
  local control script
  control=$(dpkg-deb --ctrl-tarfile "$tools" | tar -tvf -)
  for script in postinst prerm postrm; do
    grep -Eq "^-rwxr-xr-x .* \./$script\$" <<<"$control" || fail "$tools lacks an executable $script: $control"
  done
  dpkg-deb -x "$plugin" "$work"
  dpkg-deb -x "$tools" "$work"

  # Built for the package's architecture.
  local want_elf
  case $arch in
    armhf) want_elf='ELF 32-bit LSB .*ARM, EABI5' ;;
    amd64) want_elf='ELF 64-bit LSB .*x86-64' ;;
    *) want_elf='ELF' ;;
  esac
  for file in "$work/${plugin_so#./}" "$work/usr/bin/adw300-host" "$work/usr/bin/adw300-sim"; do
    file -b "$file" | grep -Eq "$want_elf" || fail "$file: $(file -b "$file")"
  done

  # Depends: the package holding each library that a file links (readelf's
  # NEEDED, looked up in the machine's package data for that architecture),
  # and the tools need the plug-in package of their own version.
  depends_of() {  # depends_of DEB: the package names in its Depends
    dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | sort -u
  }
  check_needed() {  # check_needed DEB FILE...
    local deb=$1 names needed owner
    names=$(depends_of "$deb")
    shift
    for needed in $(readelf -d "$@" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort -u); do
      owner=$(dpkg -S "*/$triplet/$needed" 2>/dev/null | sed -E 's/:.*//' | sort -u | head -n 1)
      [[ -n $owner ]] || fail "no package of this machine holds $needed for $arch"
      grep -qxF "$owner" <<<"$names" || fail "Depends of $(basename "$deb" .deb): lacks $owner for $needed"
    done
  }
  check_needed "$plugin" "$work/${plugin_so#./}"
  check_needed "$tools" "$work/usr/bin/adw300-host" "$work/usr/bin/adw300-sim"
  dpkg-deb -f "$tools" Depends | grep -qF "adw300-plugin (= $version)" ||
    fail "$tools does not depend on adw300-plugin (= $version): $(dpkg-deb -f "$tools" Depends)"

  # The plug-in's binary contract survives the packaging (stripped).
  local nm=nm
  [[ $arch == "$native" ]] || nm=$triplet-nm
  cmake -DNM="$nm" -DLIBRARY="$work/${plugin_so#./}" -P "$CHECK_EXPORTS" >/dev/null ||
    fail "the packaged plug-in's dynamic symbols"
  echo "$arch: $(basename "$plugin") Depends: $(dpkg-deb -f "$plugin" Depends)"
  echo "$arch: $(basename "$tools") Depends: $(dpkg-deb -f "$tools" Depends)"
}

case $mode in
  contents)
    CHECK_EXPORTS=$3
    check_contents "$native" "$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
    check_contents armhf arm-linux-gnueabihf
    ;;
  install)
    [[ $(id -u) -eq 0 ]] || skip "installing packages needs root"
    command -v apt-get >/dev/null || skip "apt-get missing"
    for name in adw300-plugin adw300-tools; do
      if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qx "install ok installed"; then
        skip "$name is installed on this machine already; the test would replace it"
      fi
    done
    plugin=$(deb adw300-plugin "$native")
    tools=$(deb adw300-tools "$native")
    work=$(mktemp -d)
    remove() {
      DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq adw300-tools adw300-plugin >/dev/null 2>&1 || true
      dpkg -r adw300-tools adw300-plugin >/dev/null 2>&1 || true
      rm -rf "$work"
    }
    trap remove EXIT
    # Everything the packages need is on a machine that builds them: apt
    # must install these two and fetch nothing.
    others=$(apt-get install -s "$plugin" "$tools" | awk '$1 == "Inst" && $2 !~ /^adw300-(plugin|tools)$/ {print $2}')
    [[ -z $others ]] || fail "apt-get would also install: $others"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$plugin" "$tools" >"$work/apt.log" 2>&1 ||
      fail "apt-get install $plugin $tools: $(cat "$work/apt.log")"

    # From PATH, in a folder of its own, with no build tree in reach.
    cd "$work"
    [[ $(command -v adw300-host) == /usr/bin/adw300-host ]] || fail "adw300-host on PATH: $(command -v adw300-host)"
    line=$(adw300-host --version) || fail "adw300-host --version"
    [[ $line =~ ^adw300-host\ ${version//./\\.}\ \([^\)]+\)$ ]] || fail "adw300-host --version: $line"
    echo "$line"
    sim_line=$(adw300-sim --version) || fail "adw300-sim --version"
    [[ $sim_line == "adw300-sim ${line#adw300-host }" ]] || fail "adw300-sim --version: $sim_line"
    out=$(adw300-host --rounds 1 --interval 0 -q 2>"$work/err") ||
      fail "a round with the installed plug-in: $out $(cat "$work/err")"
    grep -q '"slave":1,.*"round":1,.*"view":{' <<<"$out" || fail "a round's output: $out $(cat "$work/err")"
    # The installed unit as systemd reads it, with the installed program.
    if command -v systemd-analyze >/dev/null; then
      if ! verify=$(systemd-analyze verify /usr/lib/systemd/system/adw300-host.service 2>&1) ||
         grep -q adw300-host <<<"$verify"; then
        fail "systemd-analyze verify of the installed unit: $verify"
      fi
    fi

    remove
    trap - EXIT
    for name in adw300-plugin adw300-tools; do
      ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed" || fail "$name still installed"
    done
    [[ ! -e /usr/bin/adw300-host ]] || fail "/usr/bin/adw300-host left behind"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
