#!/bin/bash
# Installs the built program for the current user, so that it can update
# itself without administrator rights:
#   ~/.local/lib/tarnwick-studio/<version>/tarnwick-studio
#   ~/.local/lib/tarnwick-studio/current -> <version>
#   ~/.local/bin/tarnwick-studio -> ../lib/tarnwick-studio/current/tarnwick-studio
#   ~/.local/share/applications/tarnwick-studio.desktop (with the sign-in link scheme)
#   ~/.local/share/icons/hicolor/<size>/apps/tarnwick-studio.png
# PREFIX (default ~/.local) moves all of it.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="${PREFIX:-$HOME/.local}"
version=$(node -p 'require("./app/config/settings.json").version')
shop=$(node -p 'require("./app/config/settings.json").shopNumber')
root="$prefix/lib/tarnwick-studio"

mkdir -p "$root/$version.new"
install -m 0755 out/tarnwick-studio "$root/$version.new/tarnwick-studio"
rm -rf "$root/$version"
mv "$root/$version.new" "$root/$version"
ln -sfn "$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"

mkdir -p "$prefix/bin"
ln -sfn "../lib/tarnwick-studio/current/tarnwick-studio" "$prefix/bin/tarnwick-studio"

for size in 32x32 128x128 256x256; do
  src="icons/$size.png"
  [ "$size" = 256x256 ] && src="icons/128x128@2x.png"
  install -D -m 0644 "$src" "$prefix/share/icons/hicolor/$size/apps/tarnwick-studio.png"
done

apps="$prefix/share/applications"
mkdir -p "$apps"
cat > "$apps/tarnwick-studio.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarnwick Studio
Comment=Syncs products from Shopify to Webflow
Exec=$root/current/tarnwick-studio %u
Icon=tarnwick-studio
Terminal=false
Categories=Development;Office;
StartupWMClass=tarnwick-studio
MimeType=x-scheme-handler/shop.$shop.desktop;
DESKTOP
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default tarnwick-studio.desktop "x-scheme-handler/shop.$shop.desktop" || true; fi
echo "Installed Tarnwick Studio $version in $root (run it as $prefix/bin/tarnwick-studio)."
