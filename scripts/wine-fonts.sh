# Sourced by the scripts that run the Windows build under Wine, after the
# prefix in $WINEPREFIX is made: gives the prefix Debian faces (installed by
# scripts/install-deps.sh) under the face names the window asks for. Wine's
# text drawing takes every glyph from the one face it picked, so the stand-ins
# are faces with both Latin and Thai: Waree for "Segoe UI", Tlwg Mono for
# "Consolas".
wine_fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$wine_fonts_dir"
for face in Waree.ttf Waree-Bold.ttf TlwgMono.ttf TlwgMono-Bold.ttf; do
  found=$(find /usr/share/fonts -name "$face" -print -quit)
  if [[ -n $found ]]; then cp -f "$found" "$wine_fonts_dir/"; fi
done
wine_substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
wine reg add "$wine_substitutes" /v "Segoe UI" /d "Waree" /f >/dev/null 2>&1
wine reg add "$wine_substitutes" /v "Consolas" /d "Tlwg Mono" /f >/dev/null 2>&1
wineserver -w
