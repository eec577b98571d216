#!/usr/bin/env bash
# Builds the Windows installer of one architecture from a dist folder's bin
# (what the .zip holds), with wixl and msitools.
# Usage: make-msi.sh DIST_BIN ARCH PACKAGE_VERSION FILE_VERSION ICON OUTPUT.msi
#   ARCH             x86 or x64
#   PACKAGE_VERSION  the package's four-field version (ProductVersion); a later
#                    build of the same programs gets a later fourth field
#   FILE_VERSION     the version block of the .exe files (the programs' own)
#   ICON             the icon Add or Remove Programs shows
# Copyright (c) 2026 The Tarvik Zoriv Voredir authors. MIT licence.
set -euo pipefail
[ $# -eq 6 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
dist_bin=$(realpath "$1")
arch=$2
package_version=$3
file_version=$4
icon=$(realpath "$5")
output=$(realpath -m "$6")
wxs="$(dirname "$(realpath "$0")")/tarvik-zoriv-voredir.wxs"

[[ "$package_version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "make-msi.sh: PACKAGE_VERSION must have four numeric fields: $package_version" >&2; exit 2; }
# Windows Installer ignores the fourth field when it compares versions; the
# package leaves this text in the registry, where a later package compares it
# as text: each field zero-padded to the width of 65535.
IFS=. read -r -a fields <<<"$package_version"
version_key=
for field in "${fields[@]}"; do
  field=$((10#$field))
  [ "$field" -le 65535 ] || { echo "make-msi.sh: a version field above 65535: $package_version" >&2; exit 2; }
  version_key+=$(printf '%s%05d' "${version_key:+.}" "$field")
done

# wixl takes files from the folder it runs in only: the dist files and the
# icon, linked into one staging folder.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
ln -s "$dist_bin"/* "$staging"/
ln -s "$icon" "$staging/TarvikZorivVoredir.ico"
(cd "$staging" && wixl -a "$arch" -D Arch="$arch" -D Version="$package_version" \
  -D VersionKey="$version_key" -o "$output" "$wxs")

# What wixl 0.101 leaves out of the tables, put in with SQL:
query() { msibuild "$output" -q "$1"; }
# - The File table's Version of the programs: versioned files are compared by
#   version on a repair or an upgrade, and carry no hash (only unversioned
#   files are compared by hash).
for file in WindowFile DemoFile StationFile FlashFile; do
  query "UPDATE \`File\` SET \`Version\` = '$file_version' WHERE \`File\` = '$file'"
  query "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$file'"
done
# - IncludeMaximum of the row that finds earlier packages (the same first
#   three fields included): msidbUpgradeAttributesVersionMinInclusive (256) and
#   ...VersionMaxInclusive (512). Attributes is part of the key: a new row.
upgrade_code=$(msiinfo export "$output" Upgrade | awk -F'\t' '{ sub(/\r$/, "") } $7 == "EARLIERFOUND" { print $1 }')
[ -n "$upgrade_code" ] || { echo "make-msi.sh: no EARLIERFOUND row in the Upgrade table" >&2; exit 1; }
query "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'EARLIERFOUND'"
query "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '0.0.0', '$package_version', 768, 'EARLIERFOUND')"
# - ARPSIZE, the installed size in KiB, for Add or Remove Programs.
size_kib=$(( ($(cat "$dist_bin"/* | wc -c) + 1023) / 1024 ))
query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('ARPSIZE', '$size_kib')"
# - The place of ARPINSTALLLOCATION's custom action: after CostFinalize, which
#   resolves INSTALLDIR, and before RegisterProduct; wixl puts it last.
query "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1001 WHERE \`Action\` = 'SetArpInstallLocation'"
