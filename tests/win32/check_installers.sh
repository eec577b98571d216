#!/usr/bin/env bash
# The Windows installers as an administrator meets them, under 64-bit Wine:
# - the files: the operator's README and the licence with CRLF line ends, the
#   programs stripped (their unstripped builds kept in the build folder), one
#   Windows version (OS and subsystem) in every program's header; the .zip of
#   each build holds exactly its dist folder;
# - each .msi installs silently into Program Files\Corvane\Tarvik Zoriv
#   Voredir (the 32-bit one into the 32-bit Program Files), its tzv-flash.exe
#   runs from there, its Start-menu shortcuts point at the window, the demo,
#   the station window, the README and the licence; Add or Remove Programs gets one entry with the
#   icon, the folder, no "Change" and a size; the uninstall leaves no file,
#   folder or shortcut behind and keeps the operator's settings;
# - upgrades: a later build (2.0.1.2 over 2.0.1.1, the programs' own version
#   block unchanged) replaces the installed one, leaving one entry and the new
#   files; so does a rebuild of the same version; an earlier one is refused
#   and changes nothing;
# - architectures: the x86 and x64 packages refuse to install beside each
#   other, each naming the other;
# - Wine's menu builder is off: a run leaves nothing in the host's menus.
# Usage: check_installers.sh WIN32_BUILD WIN64_BUILD
set -uo pipefail
USER=${USER:-$(id -un)}
win32_build=$(realpath "$1")
win64_build=$(realpath "$2")
source_dir=$(realpath "$(dirname "$0")/../..")
make_msi="$source_dir/packaging/windows/make-msi.sh"
icon="$source_dir/res/icon127.ico"
wine_dir=/usr/lib/wine
version=2.0.1.1
later_version=2.0.1.2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export WINEPREFIX="$win64_build/installer-prefix"
export WINEARCH=win64
export WINEDEBUG=-all,err+module
# No Mono or Gecko prompts, and no menu entries or file associations on the
# host for what the packages install.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine64="$wine_dir/wine64"
work=$(mktemp -d)
trap '"$wine_dir/wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

# The host's menus, before: whatever Wine's menu builder would add.
host_menus=("${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  "${XDG_CONFIG_HOME:-$HOME/.config}/menus" "$HOME/Desktop")
host_menu_files() { find "${host_menus[@]}" -type f 2>/dev/null | sort; }
host_menu_files >"$work/menus-before"

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
"$wine64" wineboot -i >/dev/null 2>&1

drive_c="$WINEPREFIX/drive_c"
# The Start-menu folder: the common one for a per-machine install on Windows;
# Wine's msiexec puts it into the installing user's Start menu.
menu_folders=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvik Zoriv Voredir"
  "$drive_c/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarvik Zoriv Voredir")
settings_key='HKCU\Software\Corvane\Tarvik Zoriv Voredir V2'
files=("Tarvik Zoriv Voredir.exe" "Tarvik Zoriv Voredir Demo.exe" "Tarvik Zoriv Voredir Station.exe"
  tzv-flash.exe demo-app.bin README.txt LICENSE.txt)
programs=("Tarvik Zoriv Voredir.exe" "Tarvik Zoriv Voredir Demo.exe" "Tarvik Zoriv Voredir Station.exe"
  tzv-flash.exe)
# Where each architecture's programs and Add or Remove Programs entry live.
declare -A program_files=([x64]="Program Files" [x86]="Program Files (x86)")
declare -A uninstall_key=([x64]='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  [x86]='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall')
declare -A installer_key=([x64]='HKLM\Software\Corvane\Tarvik Zoriv Voredir\Installer'
  [x86]='HKLM\Software\Wow6432Node\Corvane\Tarvik Zoriv Voredir\Installer')
declare -A build_of=([x64]="$win64_build" [x86]="$win32_build")
declare -A other_arch=([x64]=x86 [x86]=x64)
declare -A arch_name=([x64]="64-bit (x64)" [x86]="32-bit (x86)")
declare -A objdump=([x64]=x86_64-w64-mingw32-objdump [x86]=i686-w64-mingw32-objdump)
# The Windows version in the headers: XP (5.1) on 32 bits, 5.2 on 64 bits.
declare -A windows_version=([x64]="5 2" [x86]="5 1")

winepath_of() { echo "Z:${1//\//\\}"; }
folder_of() { echo "$drive_c/${program_files[$1]}/Corvane/Tarvik Zoriv Voredir"; }
msi_of() { echo "${build_of[$1]}/tarvik-zoriv-voredir-$version-$1.msi"; }
msiexec() { "$wine64" msiexec "$1" "$(winepath_of "$2")" /qn; }
# msiexec's exit status under Wine is the low byte of Windows Installer's:
# 1603 (ERROR_INSTALL_FAILURE), a refused launch condition, is 67.
refused_status=$((1603 % 256))

# The entries of Add or Remove Programs named Tarvik Zoriv Voredir in ARCH's
# view, one "KEY|VALUE|DATA" line per value.
arp_values() {
  "$wine64" reg query "${uninstall_key[$1]}" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY/ { key = $0; next }
    NF >= 2 { name = $1; type = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); print key "|" name "|" $0 }' |
    awk -F'|' '{ values[$1] = values[$1] $0 "\n" } $2 == "DisplayName" && $3 == "Tarvik Zoriv Voredir" { ours[$1] = 1 }
      END { for (key in ours) printf "%s", values[key] }'
}
arp_count() { arp_values "$1" | cut -d'|' -f1 | sort -u | grep -c . ; }
arp_value() { arp_values "$1" | awk -F'|' -v name="$2" '$2 == name { print $3 }'; }

# A text file Notepad shows as lines: every line ends in CR LF.
crlf_text() {
  local file=$1 lines crlf
  lines=$(tr -cd '\n' <"$file" | wc -c)
  crlf=$(grep -c $'\r$' "$file")
  [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] && [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ]
}

# check_files ARCH: what the build's dist folder and package hold.
check_files() {
  local arch=$1 build=${build_of[$1]} msi zip unpacked
  msi=$(msi_of "$arch")
  zip="$build/tarvik-zoriv-voredir-$version-$arch.zip"
  echo "== $arch: the files"
  for text in README.txt LICENSE.txt; do
    crlf_text "$build/dist/bin/$text" || fail "$arch: $text has line ends other than CR LF"
  done
  # The operator's README, not the developers' one.
  local readme="$build/dist/bin/README.txt"
  for words in "tzv-flash.exe --help" 'HKEY_CURRENT_USER\Software\Corvane\Tarvik Zoriv Voredir V2' \
    "Tarvik Zoriv Voredir Demo.exe" "${arch_name[$arch]%% *}"; do
    grep -qF -- "$words" "$readme" || fail "$arch: README.txt does not say: $words"
  done
  for words in "apt-get" "cmake" "make test"; do
    grep -qF -- "$words" "$readme" && fail "$arch: README.txt speaks of building: $words"
  done
  cmp -s "$build/dist/bin/LICENSE.txt" <(sed 's/$/\r/' "$source_dir/LICENSE") ||
    fail "$arch: LICENSE.txt is not the licence with CR LF line ends"

  local expected=${windows_version[$arch]} built
  for program in "${programs[@]}"; do
    local shipped="$build/dist/bin/$program" headers
    headers=$("${objdump[$arch]}" -p "$shipped")
    for field in OSystemVersion SubsystemVersion; do
      local got
      got=$(awk -v f="$field" '$1 == "Major" f { major = $2 } $1 == "Minor" f { minor = $2 }
        END { print major, minor }' <<<"$headers")
      [ "$got" = "$expected" ] || fail "$arch: $program declares $field $got, not $expected"
    done
    "${objdump[$arch]}" -h "$shipped" | grep -q '\.debug' && fail "$arch: $program ships debug sections"
  done
  # The unstripped programs stay in the build folder, for crash analysis.
  built="$build/src/cli/tzv-flash.exe"
  "${objdump[$arch]}" -h "$built" | grep -q '\.debug' || fail "$arch: $built has no debug sections"

  # The package's tables: the programs' version for repairs and upgrades, Add
  # or Remove Programs' icon and no "Change", the refusals' messages.
  local file_table properties conditions
  file_table=$(msiinfo export "$msi" File | tr -d '\r')
  for id in WindowFile DemoFile StationFile FlashFile; do
    awk -F'\t' -v id="$id" -v v="$version" '$1 == id && $5 == v { found = 1 } END { exit !found }' \
      <<<"$file_table" || fail "$arch: the File table gives $id no version $version"
  done
  properties=$(msiinfo export "$msi" Property | tr -d '\r')
  grep -qx $'ARPNOMODIFY\t1' <<<"$properties" || fail "$arch: ARPNOMODIFY is not 1"
  grep -q $'^ARPPRODUCTICON\t' <<<"$properties" || fail "$arch: no ARPPRODUCTICON"
  conditions=$(msiinfo export "$msi" LaunchCondition | tr -d '\r')
  grep -qF "A later version of Tarvik Zoriv Voredir is already installed." <<<"$conditions" ||
    fail "$arch: no refusal of a downgrade"
  grep -qF "The ${arch_name[${other_arch[$arch]}]} Tarvik Zoriv Voredir is installed" <<<"$conditions" ||
    fail "$arch: the refusal beside the other architecture does not name it"

  # The .zip: the dist folder's files, byte for byte.
  unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$unpacked" || fail "$zip does not unpack"
  diff -r "$build/dist/bin" "$unpacked" >/dev/null || fail "$zip differs from the dist folder"
  rm -rf "$unpacked"
}

# expect_installed ARCH DIST_BIN VERSION: the files of DIST_BIN in ARCH's
# folder, one entry in Add or Remove Programs, for VERSION.
expect_installed() {
  local arch=$1 dist_bin=$2 package_version=$3 folder count
  folder=$(folder_of "$arch")
  for file in "${files[@]}"; do
    cmp -s "$dist_bin/$file" "$folder/$file" || fail "$arch $package_version: $file not installed as built"
  done
  count=$(arp_count "$arch")
  [ "$count" -eq 1 ] || fail "$arch $package_version: $count entries in Add or Remove Programs"
  [ "$(arp_value "$arch" DisplayVersion)" = "$package_version" ] ||
    fail "$arch: Add or Remove Programs shows version $(arp_value "$arch" DisplayVersion), not $package_version"
}

# expect_removed ARCH: nothing of ARCH's package left but the settings.
expect_removed() {
  local arch=$1 folder
  folder=$(folder_of "$arch")
  [ ! -e "$folder" ] || fail "$arch: left behind: $(ls -A "$folder" | tr '\n' ' ')"
  [ ! -e "$drive_c/${program_files[$arch]}/Corvane" ] || fail "$arch: left the Corvane folder behind"
  for menu in "${menu_folders[@]}"; do
    [ ! -e "$menu" ] || fail "$arch: left the Start-menu folder behind"
  done
  [ "$(arp_count "$arch")" -eq 0 ] || fail "$arch: left its entry in Add or Remove Programs"
  "$wine64" reg query "${installer_key[$arch]}" >/dev/null 2>&1 && fail "$arch: left its registry key behind"
  "$wine64" reg query "$settings_key" /v ImagePath 2>/dev/null | grep -q 'app.bin' ||
    fail "$arch: the operator's settings in HKCU are gone"
}

# check_install ARCH RUNS(yes/no): one install and uninstall as an operator
# meets them.
check_install() {
  local arch=$1 runs=$2 build=${build_of[$1]} msi folder status
  msi=$(msi_of "$arch")
  folder=$(folder_of "$arch")
  echo "== $arch: install and uninstall $msi"
  [ -f "$msi" ] || { fail "$msi is missing"; return; }
  msiexec /i "$msi"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /i exited $status"
  expect_installed "$arch" "$build/dist/bin" "$version"
  if [ "$runs" = yes ]; then
    local shown
    shown=$("$wine64" "C:\\${program_files[$arch]}\\Corvane\\Tarvik Zoriv Voredir\\tzv-flash.exe" \
      --version | tr -d '\r')
    grep -q "$version" <<<"$shown" || fail "$arch: installed tzv-flash.exe --version said: $shown"
  else
    echo "NOT RUN: the installed 32-bit tzv-flash.exe (this kernel runs no 32-bit programs)"
  fi
  local menu=${menu_folders[0]}
  [ -d "$menu" ] || menu=${menu_folders[1]}
  declare -A targets=(["Tarvik Zoriv Voredir"]="Tarvik Zoriv Voredir.exe"
    ["Tarvik Zoriv Voredir Demo"]="Tarvik Zoriv Voredir Demo.exe"
    ["Tarvik Zoriv Voredir Station"]="Tarvik Zoriv Voredir Station.exe" ["Read me"]="README.txt"
    ["Licence"]="LICENSE.txt")
  for name in "${!targets[@]}"; do
    [ -f "$menu/$name.lnk" ] || { fail "$arch: no Start-menu shortcut $name"; continue; }
    grep -aq "${targets[$name]}" "$menu/$name.lnk" || fail "$arch: the shortcut $name does not point at ${targets[$name]}"
  done

  # Add or Remove Programs: where it lives, no "Change", a size, the icon.
  [ "$(arp_value "$arch" InstallLocation)" = "C:\\${program_files[$arch]}\\Corvane\\Tarvik Zoriv Voredir\\" ] ||
    fail "$arch: InstallLocation is '$(arp_value "$arch" InstallLocation)'"
  [ "$(arp_value "$arch" NoModify)" = 0x1 ] || fail "$arch: Add or Remove Programs offers Change"
  local size_kib installed_kib
  # Windows computes EstimatedSize itself; Wine leaves it 0 and shows the
  # package's ARPSIZE as Size.
  size_kib=$(arp_value "$arch" Size)
  installed_kib=$(($(cat "$folder"/* | wc -c) / 1024))
  [ "${size_kib:-0}" -ge "$installed_kib" ] 2>/dev/null ||
    fail "$arch: the size shown, '${size_kib}' KiB, is less than the $installed_kib KiB installed"
  local product_icon
  product_icon=$("$wine64" reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null |
    tr -d '\r' | awk '$1 == "ProductIcon" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | head -1)
  if [ -z "$product_icon" ]; then
    fail "$arch: no product icon registered"
  else
    cmp -s "$icon" "$drive_c/$(tr '\\' '/' <<<"${product_icon#C:\\}")" ||
      fail "$arch: the product icon $product_icon is not the program's icon"
  fi

  msiexec /x "$msi"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /x exited $status"
  expect_removed "$arch"
}

# later_package ARCH VERSION NAME: the release's files with a README that
# says which build it is, packaged as $work/NAME.msi with VERSION, the
# programs' version block as it was.
later_package() {
  local arch=$1 package_version=$2 name=$3 dist="$work/$3" file_version
  rm -rf "$dist"
  cp -r "${build_of[$arch]}/dist/bin" "$dist"
  printf 'This is build %s of the package (%s).\r\n' "$package_version" "$name" >>"$dist/README.txt"
  file_version=$(msiinfo export "$(msi_of "$arch")" File | tr -d '\r' |
    awk -F'\t' '$1 == "FlashFile" { print $5 }')
  "$make_msi" "$dist" "$arch" "$package_version" "$file_version" "$icon" "$work/$name.msi" ||
    fail "$arch: make-msi.sh could not build $package_version"
}

# check_upgrades ARCH: later builds replace, earlier ones are refused.
check_upgrades() {
  local arch=$1 release later rebuild status
  release=$(msi_of "$arch")
  echo "== $arch: upgrades $version -> $later_version -> a rebuild of $later_version, and back"
  later_package "$arch" "$later_version" later
  later="$work/later.msi"
  later_package "$arch" "$later_version" rebuild
  rebuild="$work/rebuild.msi"
  msiexec /i "$release"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /i $version exited $status"

  msiexec /i "$later"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: the upgrade to $later_version exited $status"
  expect_installed "$arch" "$work/later" "$later_version"

  # An earlier version over a later one: refused, nothing changed.
  msiexec /i "$release"
  status=$?
  [ "$status" -eq "$refused_status" ] ||
    fail "$arch: installing $version over $later_version exited $status, not $refused_status"
  expect_installed "$arch" "$work/later" "$later_version"

  # The same version built again: replaces the installed one.
  msiexec /i "$rebuild"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: a rebuild of $later_version exited $status"
  expect_installed "$arch" "$work/rebuild" "$later_version"

  msiexec /x "$rebuild"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /x of the rebuild exited $status"
  expect_removed "$arch"
}

# check_side_by_side ARCH: with ARCH installed, the other architecture's
# package refuses and leaves ARCH's installation as it was.
check_side_by_side() {
  local arch=$1 other=${other_arch[$1]} status
  echo "== $other beside $arch"
  msiexec /i "$(msi_of "$arch")"
  status=$?
  [ "$status" -eq 0 ] || fail "$arch: msiexec /i exited $status"
  msiexec /i "$(msi_of "$other")"
  status=$?
  [ "$status" -eq "$refused_status" ] ||
    fail "$other beside $arch: msiexec /i exited $status, not $refused_status"
  [ ! -e "$(folder_of "$other")" ] || fail "$other beside $arch: installed files"
  [ "$(arp_count "$other")" -eq 0 ] || fail "$other beside $arch: an entry in Add or Remove Programs"
  expect_installed "$arch" "${build_of[$arch]}/dist/bin" "$version"
  local menu=${menu_folders[0]}
  [ -d "$menu" ] || menu=${menu_folders[1]}
  [ -f "$menu/Tarvik Zoriv Voredir.lnk" ] || fail "$other beside $arch: $arch's shortcuts are gone"
  msiexec /x "$(msi_of "$arch")"
  expect_removed "$arch"
}

# The operator's settings, which no install or uninstall may touch.
"$wine64" reg add "$settings_key" /v ImagePath /t REG_SZ /d 'C:\images\app.bin' /f >/dev/null 2>&1

if "$wine_dir/wine" --version >/dev/null 2>&1; then runs32=yes; else runs32=no; fi
check_files x64
check_files x86
check_install x64 yes
check_install x86 "$runs32"
check_upgrades x64
check_upgrades x86
check_side_by_side x64
check_side_by_side x86

"$wine_dir/wineserver" -k
host_menu_files | comm -13 "$work/menus-before" - >"$work/menus-new"
[ ! -s "$work/menus-new" ] || fail "the run left in the host's menus: $(tr '\n' ' ' <"$work/menus-new")"

if [ "$failures" -eq 0 ]; then echo "installers: all checks passed"; fi
exit $((failures > 0))
