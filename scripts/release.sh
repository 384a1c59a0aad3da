#!/usr/bin/env bash
# Release packages of one version:
#   dist/terraform-provider-gitcairn_VERSION_linux_amd64.zip   the provider binary
#   dist/terraform-provider-gitcairn_VERSION_manifest.json     the registry manifest
#   dist/terraform-provider-gitcairn_VERSION_SHA256SUMS         the zip and the manifest
#   dist/mirror/...                                             a filesystem mirror (terraform init)
#   dist/gitcairn_VERSION_amd64.deb                             the provider in Terraform's system
#                                                               plugin directory, and gitcairn-devserver
#
#   scripts/release.sh VERSION
# builds the static release binaries first (build-release/). GITCAIRN_RELEASE_BINARY and
# GITCAIRN_RELEASE_DEVSERVER name already built binaries instead (they must report VERSION);
# GITCAIRN_RELEASE_OUT replaces dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
version=${1:-}
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?$ ]]; then
  echo "usage: scripts/release.sh VERSION   (a semantic version such as 0.1.0)" >&2
  exit 2
fi
out=${GITCAIRN_RELEASE_OUT:-$root/dist}
provider=${GITCAIRN_RELEASE_BINARY:-}
devserver=${GITCAIRN_RELEASE_DEVSERVER:-}
if [ -z "$provider" ] || [ -z "$devserver" ]; then
  scripts/install-deps.sh
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGITCAIRN_STATIC_DEPS=ON -DGITCAIRN_TESTS=OFF \
    -DGITCAIRN_VERSION="$version" >/dev/null
  ninja -C build-release terraform-provider-gitcairn gitcairn-devserver
  provider=$root/build-release/bin/terraform-provider-gitcairn
  devserver=$root/build-release/bin/gitcairn-devserver
fi
for f in "$provider" "$devserver"; do
  [ -x "$f" ] || { echo "release: $f is not an executable" >&2; exit 1; }
done

name=terraform-provider-gitcairn
os_arch=linux_amd64
zip=${name}_${version}_${os_arch}.zip
manifest=${name}_${version}_manifest.json
sums=${name}_${version}_SHA256SUMS

rm -rf "$out"
mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The zip holds the binary under the name Terraform expects inside a provider package.
install -m 0755 "$provider" "$stage/${name}_v${version}"
(cd "$stage" && cmake -E tar cf "$out/$zip" --format=zip "${name}_v${version}")
cp terraform-registry-manifest.json "$out/$manifest"
(cd "$out" && sha256sum "$zip" "$manifest" >"$sums")

# Filesystem mirror, packed layout: HOSTNAME/NAMESPACE/TYPE/<the zip>.
mirror=$out/mirror/registry.terraform.io/gitcairn/gitcairn
mkdir -p "$mirror"
cp "$out/$zip" "$mirror/"

# Debian package: the unpacked layout in /usr/share/terraform/plugins, one of the
# directories Terraform searches on Linux without any CLI configuration.
deb=$stage/deb
plugin_dir=$deb/usr/share/terraform/plugins/registry.terraform.io/gitcairn/gitcairn/$version/$os_arch
mkdir -p "$plugin_dir" "$deb/usr/bin" "$deb/usr/share/doc/gitcairn" "$deb/DEBIAN"
install -m 0755 "$provider" "$plugin_dir/${name}_v${version}"
install -m 0755 "$devserver" "$deb/usr/bin/gitcairn-devserver"
install -m 0644 README.md "$deb/usr/share/doc/gitcairn/README.md"
[ -f CHANGELOG.md ] && install -m 0644 CHANGELOG.md "$deb/usr/share/doc/gitcairn/CHANGELOG.md"
size=$(du -sk "$deb" | cut -f1)
# The packages of the shared libraries both binaries load, and libcurl4, which
# the provider loads at run time.
depends=$(
  for binary in "$provider" "$devserver"; do ldd "$binary" | awk '/=> \// {print $3}'; done | sort -u |
    while read -r lib; do
      real=$(readlink -f "$lib")
      owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || dpkg -S "$lib" 2>/dev/null || true)
      [ -n "$owner" ] && echo "${owner%%:*}"
    done
  echo libcurl4
)
depends=$(printf '%s\n' $depends | sort -u | paste -sd, - | sed 's/,/, /g')
cat >"$deb/DEBIAN/control" <<CONTROL
Package: gitcairn
Version: $version
Architecture: amd64
Maintainer: gitcairn developers <gitcairn@localhost>
Installed-Size: $size
Depends: $depends
Section: devel
Priority: optional
Description: Terraform provider for Bitbucket Server, and a stand-in server
 The gitcairn Terraform provider (registry.terraform.io/gitcairn/gitcairn) in
 Terraform's system plugin directory, and gitcairn-devserver, an in-memory
 stand-in for a Bitbucket Server to try configurations against.
CONTROL
dpkg-deb --root-owner-group -Zgzip --build "$deb" "$out/gitcairn_${version}_amd64.deb" >/dev/null

echo "release $version in $out:"
(cd "$out" && ls -1 "$zip" "$manifest" "$sums" "gitcairn_${version}_amd64.deb")
