# Sourced: the environment every Wine run of this project uses, and the
# creation of the private prefix inside the build tree.
_telmarin_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${TELMARIN_WINEPREFIX:-$_telmarin_root/build/win32/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
unset WINEARCH
unset DISPLAY

telmarin_ensure_prefix() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$ALSA_CONFIG_PATH" ]; then
        # A null sound device: the DirectSound and waveOut renderers then work.
        printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$ALSA_CONFIG_PATH"
    fi
    if [ ! -f "$WINEPREFIX/.telmarin-ready" ]; then
        rm -rf "$WINEPREFIX"
        WINEARCH=win32 wineboot -i >/dev/null 2>&1 </dev/null
        wineserver -w
        # Headless windows, and no crash dialogs waiting for a click.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
        wineserver -w
        touch "$WINEPREFIX/.telmarin-ready"
    fi
}

telmarin_start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1 &
    disown 2>/dev/null || true
}

telmarin_stop_wineserver() {
    wineserver -k >/dev/null 2>&1 || true
}
