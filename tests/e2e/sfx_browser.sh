#!/usr/bin/env bash
# The HTML view with Wine's own browser object enabled (the other scripts run
# with it disabled): the start dialog and the licence dialog host the browser
# control, wait for its document within the bound, fall back to plain text
# because no rendering engine is installed, and work on. Wine's ieframe trace
# shows the hosting calls and that each browser object is let go.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"

# A prefix of its own, made with the browser library enabled so that it is
# registered there. The control panel program and the add-on installer stay
# disabled, so that Wine cannot offer to download a rendering engine, neither
# while it makes the prefix nor when the browser finds no engine.
shared_prefix=$("$wine_run" --prefix) || exit $?
export BIX_WINE_PREFIX=$shared_prefix-browser
export WINEDLLOVERRIDES="mshtml=b;ieframe=b;control.exe=d;appwiz.cpl=d"
"$wine_run" --prefix > /dev/null || { echo "FAILED: could not make the prefix $BIX_WINE_PREFIX"; exit 125; }
trace_channels=+ieframe,+loaddll,+timestamp
host_class=BixHtmlClassName
# The document wait lasts its 10 seconds here (no document can come without
# an engine); the upper end leaves room for a loaded machine.
wait_least=9
wait_most=15

mkdir -p "$work/src/sub"
echo "hello" > "$work/src/a.txt"
seq 1 3000 > "$work/src/sub/b.txt"

# watch_windows FILE: notes the title of every visible window but the
# screen's root window, a line each, until stop_watching.
root_window=$(( $(xwininfo -root | awk '/Window id:/ { print $4 }') ))
watcher=
watch_windows() {
  ( while :; do
      for id in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        [ "$id" = "$root_window" ] || xdotool getwindowname "$id" 2>/dev/null
      done
      sleep 0.2
    done > "$1" ) &
  watcher=$!
}
stop_watching() {
  [ -n "$watcher" ] || return 0
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null || true
  watcher=
}
trap 'stop_watching; [ -s "$work/status" ] || end_sfx; rm -rf "$work"' EXIT
# only_windows FILE TITLE...: every window noted had one of the titles.
only_windows() {
  local file=$1 name allowed status=0
  shift
  while read -r name; do
    for allowed in "$@"; do [ "$name" = "$allowed" ] && continue 2; done
    echo "  unexpected window: '$name'"
    status=1
  done < <(sort -u "$file")
  return $status
}

# check_browsers TRACE COUNT: the trace shows COUNT browser objects, each
# hosted, waited for, closed and let go in full before the next one.
hosting=create,site,initnew,verb-5,verb-1,verb-4,offline,navigate:about:blank,document
closing=uideactivate,deactivate,close,unsite,released
check_browsers() {
  local trace=$1 count=$2 summary n sequence documents waited after outlived
  summary=$(python3 "$repo/tests/e2e/helpers/browser_trace.py" "$trace")
  echo "$summary" | sed 's/^/  /'
  check "$count browser objects were created" test "$(echo "$summary" | grep -c '^browser')" = "$count"
  for n in $(seq 1 "$count"); do
    read -r sequence documents waited after outlived < <(echo "$summary" |
      sed -n "s/^browser $n: sequence=\([^ ]*\) documents=\([0-9]*\) waited=\([^ ]*\) after_release=\([0-9]*\) outlived=\([a-z]*\)$/\1 \2 \3 \4 \5/p")
    check "browser $n: hosted, navigated, waited for, closed and released, in that order" \
      test "${sequence:-}" = "$hosting,$closing"
    check "browser $n: the document was asked for again while waiting" test "${documents:-0}" -gt 1
    check "browser $n: the wait lasted its bound and ended within it" \
      python3 -c "import sys; sys.exit(not $wait_least <= float(sys.argv[1]) <= $wait_most)" "${waited:-none}"
    check "browser $n: nothing touched it after its last reference went" test "${after:-x}" = 0
    check "browser $n: let go before the next view was made" test "${outlived:-x}" = no
  done
}

# check_plain_view NAME WINDOW CONTROL TEXT: the view of dialog WINDOW shows
# TEXT as plain text in its own visible CONTROL, and no host window is left.
check_plain_view() {
  local name=$1 window=$2 control=$3 want=$4 shown
  shown=$(probe text "$window" "$control")
  echo "  $name text: '$shown'"
  check "$name text is shown as plain text" test "$shown" = "$want"
  check "$name text control is shown" probe visible "$window" "$control"
  check "$name dialog holds no host window" test "$(probe children "$window" "$host_class")" = 0
}

# --- A script with a title, a text and a licence: the start view shows the
# default text, then the script's text; the licence view shows the licence.
printf 'Title=Demo setup\r\nText\r\n{\r\nWelcome to <b>Demo</b>.<br>Second line.\r\n}\r\nLicense=Terms of use\r\n{\r\nYou accept <i>these</i> terms.\r\n}\r\n' \
  > "$work/script.txt"
make_sfx "$work/demo.exe" --comment-file "$work/script.txt" "$work/src/."
mkdir "$work/demo"
watch_windows "$work/windows-demo.txt"
WINEDEBUG=$trace_channels start_sfx "$work/demo" "$work/demo.exe"
check "messages are handled while the view waits for the document" probe answers "$host_class" 30
check "licence dialog appears" probe wait "Terms of use" 90
shot browser-licence
check_plain_view licence "Terms of use" 101 "You accept these terms. "
probe command "Terms of use" 1
check "Accept leads to the start dialog" probe wait "Demo setup" 90
shot browser-start
check_plain_view start "Demo setup" 103 "$(printf 'Welcome to Demo.\nSecond line. ')"
probe command "Demo setup" 1
check "Install exits 0" test "$(finish_sfx 90)" = 0
stop_watching
check "Install extracts every file" diff -r "$work/src" "$work/demo"
# The traces stay beside the pictures, for a person to look at.
cp "$work/sfx-output.txt" "$work/trace-demo.txt"
cp "$work/trace-demo.txt" "$shots/browser-trace-demo.txt"
check "the browser library was loaded" grep -q 'Loaded L".*\\mshtml.dll" at .*: builtin' "$work/trace-demo.txt"
# Default text, script text (a second document in the same view), licence.
check_browsers "$work/trace-demo.txt" 3
check "the window watch saw both dialogs" \
  test "$(grep -cxE 'Terms of use|Demo setup' <(sort -u "$work/windows-demo.txt"))" = 2
check "no other window appeared (no download prompt)" \
  only_windows "$work/windows-demo.txt" "Terms of use" "Demo setup" "$title"

# --- A damaged archive: the start view falls back as before, the error log
# replaces it, and Close ends the run with the checksum error's code.
make_sfx "$work/damaged.exe" "$work/src/."
damage_sfx "$work/damaged.exe"
mkdir "$work/damaged"
watch_windows "$work/windows-damaged.txt"
WINEDEBUG=$trace_channels start_sfx "$work/damaged" "$work/damaged.exe"
check "start dialog appears" probe wait "$title" 90
shown=$(probe text "$title" 103)
echo "  start text: '$shown'"
check "default text is shown as plain text" contains "$shown" "Press Install button to start extraction."
probe command "$title" 1
check "the summary box appears" probe wait Error 60
probe command Error 1 || true
check "Install became Close" test "$(probe text "$title" 1)" = Close
check "the log names the CRC failure" contains "$(probe text "$title" 103)" "CRC failed in sub\\b.txt"
probe command "$title" 1
check "Close exits with the checksum error's code 3" test "$(finish_sfx 60)" = 3
stop_watching
cp "$work/sfx-output.txt" "$work/trace-damaged.txt"
cp "$work/trace-damaged.txt" "$shots/browser-trace-damaged.txt"
check_browsers "$work/trace-damaged.txt" 1
check "no other window appeared (no download prompt)" \
  only_windows "$work/windows-damaged.txt" "$title" Error

finish
