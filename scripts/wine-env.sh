# Sourced: the environment every Wine run of this project uses, and the
# creation of the private prefixes inside the build tree. Each architecture
# has its own prefix: TELMARIN_WINEARCH (win32, the default, or win64) picks
# it, TELMARIN_WINEPREFIX names another one of that architecture, and
# TELMARIN_DEFAULT_WINEPREFIX is where a build keeps its own.
_telmarin_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TELMARIN_WINEARCH="${TELMARIN_WINEARCH:-win32}"
case "$TELMARIN_WINEARCH" in
    win32|win64) ;;
    *) echo "wine-env.sh: TELMARIN_WINEARCH must be win32 or win64, not '$TELMARIN_WINEARCH'" >&2
       return 2 2>/dev/null || exit 2 ;;
esac
export TELMARIN_WINEARCH
export WINEPREFIX="${TELMARIN_WINEPREFIX:-${TELMARIN_DEFAULT_WINEPREFIX:-$_telmarin_root/build/$TELMARIN_WINEARCH/wineprefix}}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
unset WINEARCH
unset DISPLAY

# Creates the prefix once. Tests run in parallel, so the first one creates it
# under a lock and the others wait for it.
telmarin_ensure_prefix() {
    [ -f "$WINEPREFIX/.telmarin-ready" ] && [ -f "$ALSA_CONFIG_PATH" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$ALSA_CONFIG_PATH" ]; then
            # A null sound device: the DirectSound and waveOut renderers then work.
            printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$ALSA_CONFIG_PATH"
        fi
        if [ ! -f "$WINEPREFIX/.telmarin-ready" ]; then
            rm -rf "$WINEPREFIX"
            WINEARCH="$TELMARIN_WINEARCH" wineboot -i >/dev/null 2>&1 </dev/null
            wineserver -w
            # Headless windows, and no crash dialogs waiting for a click.
            wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
            wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
            wineserver -w
            if [ "$TELMARIN_WINEARCH" = win64 ] && [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
                echo "wine-env.sh: $WINEPREFIX was not created as a 64-bit prefix" >&2
                exit 1
            fi
            touch "$WINEPREFIX/.telmarin-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
}

telmarin_start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1 &
    disown 2>/dev/null || true
}

telmarin_stop_wineserver() {
    wineserver -k >/dev/null 2>&1 || true
}
