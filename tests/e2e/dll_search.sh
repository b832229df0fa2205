#!/usr/bin/env bash
# bixsfx.exe loads no library from its own folder or the current folder, where
# a web page may have dropped one beside a downloaded installer. A canary
# library, planted under one system library's name at a time beside the
# program and in the current folder, records being loaded by leaving a marker
# file; Wine is told to prefer a library found on the search path over its
# own (name=n,b), so a load by search would really pick the canary up. The
# names: every library a traced run of the module loads from the system
# folder, and the libraries most often planted against installers.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

canary=$win_build/e2e/canary.dll
app=$work/app
cwd=$work/cwd
mkdir -p "$app" "$cwd" "$work/payload"
echo "payload" > "$work/payload/installed.txt"
printf 'License=Terms of use\r\n{\r\nYou accept these terms.\r\n}\r\n' > "$work/licence.txt"
make_sfx "$app/setup.exe" --comment-file "$work/licence.txt" "$work/payload/." || exit 1
cp "$win_build/e2e/bare_loader.exe" "$app/"

# plant NAME: the canary as NAME beside the program and in the current folder.
plant() {
  rm -f "$app"/*.dll "$app"/*.drv "$cwd"/*.dll "$cwd"/*.drv "$app/canary-loaded" "$cwd/canary-loaded" "$cwd/installed.txt"
  cp "$canary" "$app/$1"
  cp "$canary" "$cwd/$1"
}
fired() { [ -e "$app/canary-loaded" ] || [ -e "$cwd/canary-loaded" ]; }
override_of() { echo "${1%.*}=n,b"; }

# The dialog path: the licence (Accept), then the start dialog (Install),
# with Wine's browser object on (the bench keeps it off), so that the
# libraries the HTML views bring in are loaded too. Wine's overrides and debug
# channels ($1, $2) apply to the self-extractor only.
run_with_dialogs() {
  local overrides=$1
  [[ "$overrides" == *ieframe=* ]] || overrides="ieframe=b${overrides:+;$overrides}"
  WINEDLLOVERRIDES=$overrides WINEDEBUG=${2:--all} start_sfx "$cwd" "$app/setup.exe"
  probe wait "Terms of use" 30 > /dev/null && probe command "Terms of use" 1 > /dev/null &&
    probe wait "$title" 30 > /dev/null && probe command "$title" 1 > /dev/null
  finish_sfx 60
}

# Control: the unsafe way, a load by bare name, does pick the canary up.
plant riched20.dll
status=$(cd "$cwd" && WINEDLLOVERRIDES=riched20=n,b exit_code_of "$app/bare_loader.exe" riched20.dll)
check "control: a bare-name load finds the canary (exit $status)" fired

# The libraries a run through both dialogs loads from the system folder.
plant none.dll
run_with_dialogs "" +loaddll > /dev/null
traced=$(grep -aoiE 'Loaded L"C:\\\\windows\\\\(system32|syswow64)\\\\[^"]+\.(dll|drv)"' "$work/sfx-output.txt" |
  sed -E 's/.*\\\\//; s/"$//' | tr 'A-Z' 'a-z' | sort -u)
check "the trace shows the system libraries loaded ($(echo $traced | wc -w))" test "$(echo $traced | wc -w)" -gt 10
known="version uxtheme userenv propsys setupapi dwmapi cryptbase cryptsp oleacc apphelp profapi comres
  clbcatq msimg32 winmm wtsapi32 ntmarta secur32 netapi32 mpr wininet urlmon iertutil mshtml
  riched20 riched32 comctl32"
# Not kernel32 and kernelbase: the system maps them from its protected list
# before the program starts (and under Wine a native override of them
# replaces Wine's own core, so no program starts at all).
names=$(printf '%s\n' $traced $(printf '%s.dll\n' $known) | grep -vxE 'kernel32.dll|kernelbase.dll' | sort -u)
echo "planted names: $(echo $names)"

# The silent run, one name at a time.
for name in $names; do
  plant "$name"
  status=$(cd "$cwd" && WINEDLLOVERRIDES=$(override_of "$name") exit_code_of "$app/setup.exe" /s)
  check "$name: the silent run exits 0 and installs (exit $status)" test "$status" = 0 -a -f "$cwd/installed.txt"
  check "$name: not loaded by the silent run" eval '! fired'
done

# The run through the dialogs takes some 25 seconds (the HTML views wait for
# the browser object), so it plants every name at once: with no canary
# loaded the run is the same as with one name planted at a time. When one
# fires, the names are tried one by one to tell which.
plant_all() { plant none.dll; for name in $names; do cp "$canary" "$app/$name"; cp "$canary" "$cwd/$name"; done; }
overrides=$(for name in $names; do printf '%s;' "$(override_of "$name")"; done)
plant_all
status=$(run_with_dialogs "$overrides")
check "every name planted: the run through the dialogs exits 0 and installs (exit $status)" \
  test "$status" = 0 -a -f "$cwd/installed.txt"
if fired; then
  check "every name planted: none loaded by the run through the dialogs" false
  for name in $names; do
    plant "$name"
    run_with_dialogs "$(override_of "$name")" > /dev/null
    fired && echo "FAILED: $name was loaded by the run through the dialogs"
  done
else
  check "every name planted: none loaded by the run through the dialogs" true
fi

# A library the dialogs cannot do without that cannot be loaded: the module
# says so and ends with the fatal code, having extracted nothing, in the
# silent mode as well.
plant none.dll
WINEDLLOVERRIDES=comctl32=d start_sfx "$cwd" "$app/setup.exe" /s
check "no common controls: an error box appears" probe wait Error 30
message=$(probe text Error 65535)
check "no common controls: the box names the library ($message)" contains "$message" "Cannot open comctl32.dll"
probe command Error 1 > /dev/null
check "no common controls: exit code 2" test "$(finish_sfx 30)" = 2
check "no common controls: nothing extracted" test ! -e "$cwd/installed.txt"

finish
