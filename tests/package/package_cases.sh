#!/usr/bin/env bash
# The Windows downloads as a user meets them, under Wine:
#   package_cases.sh CASE BUILD_DIR LINKTARGET
# BUILD_DIR/package holds the zip and the installer (made by the package.made fixture), and an
# installer of an older version for the upgrade case. The installer cases each run in a fresh
# Wine prefix of their own, whose wineserver is stopped at the end.
set -uo pipefail
case_name=$1
BUILD_DIR=$2
LINKTARGET=$3
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
. "$SOURCE_DIR/tests/host/case_helpers.sh"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD_DIR/CPackConfig.cmake")
zip=$BUILD_DIR/package/uartlink-$version-win32.zip
installer=$BUILD_DIR/package/uartlink-$version-win32.exe
older_installer=$BUILD_DIR/package/uartlink-0.9.0-win32.exe
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# in_prefix COMMAND...: COMMAND with Wine set to the case's own prefix.
in_prefix() {
  (
    BUILD_DIR=$work/fresh
    . "$SOURCE_DIR/scripts/wine-env.sh"
    wine_prefix_ready
    "$@"
  )
}
fresh_prefix() {
  trap 'in_prefix wineserver -k >/dev/null 2>&1; cleanup' EXIT
  in_prefix true
  drive_c=$work/fresh/wineprefix/drive_c
}

# run_windows COMMAND_LINE: a command line as a user types it into cmd.exe (so that /D= takes a
# folder with blanks unquoted), run from a batch file, and the wait until every process it
# started has ended (the uninstaller runs on from a copy of itself). Status in $status, output
# in out.
run_windows() {
  printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$1" >"$work/run.bat"
  in_prefix sh -c 'wine cmd /c "$(winepath -w "$1")" && wineserver -w' sh "$work/run.bat" \
    >"$work/out" 2>&1
  status=$?
}
installer_line() {
  echo "$(in_prefix winepath -w "$1") ${*:2}"
}

# The files a folder holds, one relative path a line, sorted.
files_in() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# The uninstall entries named uartlink, and the system's PATH.
uartlink_entries() {
  in_prefix wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    grep -c 'DisplayName *REG_SZ *uartlink$'
}
entry_value() {
  in_prefix wine reg query "$uninstall_key\\uartlink" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
system_path() {
  in_prefix wine reg query "$environment_key" /v Path | tr -d '\r' | sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}

# The zip's tree, the list of files an installation must hold (the uninstaller besides).
zip_files() {
  mkdir -p "$work/zip"
  unzip -q -o "$zip" -d "$work/zip" || fail "the zip does not unpack"
  files_in "$work/zip/uartlink-$version-win32" >"$work/zip.list"
  { cat "$work/zip.list"; echo Uninstall.exe; } | LC_ALL=C sort >"$work/installed.list"
}

# expect_stripped FOLDER: every binary in FOLDER/bin without debug sections, and uartlink.exe and
# libuart.dll without a symbol table (binutils' objdump reads them, not our code).
expect_stripped() {
  local file
  for file in "$1"/bin/*.exe "$1"/bin/*.dll; do
    ! i686-w64-mingw32-objdump -h "$file" | grep -q ' \.debug_' ||
      fail "$(basename "$file") ships with its debug sections"
  done
  for file in "$1/bin/uartlink.exe" "$1/bin/libuart.dll"; do
    [ -z "$(i686-w64-mingw32-nm "$file" 2>/dev/null)" ] || fail "$(basename "$file") ships with its symbols"
  done
}

expect_installation() {
  local folder=$1 shown_version=$2
  [ -d "$folder" ] || fail "nothing installed in $folder"
  expect_stripped "$folder"
  files_in "$folder" | diff "$work/installed.list" - >"$work/diff" ||
    fail "the installation differs from the install table: $(cat "$work/diff")"
  [ "$(uartlink_entries)" -eq 1 ] || fail "$(uartlink_entries) uninstall entries, expected one"
  [ "$(entry_value DisplayVersion)" = "$shown_version" ] ||
    fail "the entry shows version $(entry_value DisplayVersion), expected $shown_version"
}

case "$case_name" in
  zip)
    # Unpacked anywhere, even into a folder whose name has a blank and a non-ASCII letter.
    zip_files
    folder="$work/Flash Tools für uartlink"
    mv "$work/zip/uartlink-$version-win32" "$folder"
    for file in bin/uartlink.exe bin/libuart.dll bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll \
      bin/libwinpthread-1.dll README.md LICENSE lib/cmake/uartlink/uartlinkConfig.cmake \
      include/link/icomport.h; do
      [ -f "$folder/$file" ] || fail "the zip lacks $file"
    done
    expect_stripped "$folder"
    run_from_zip() {
      (
        . "$SOURCE_DIR/scripts/wine-env.sh"
        WINEPATH=$(winepath -w "$BUILD_DIR/bin/standins")
        UART_PNP_LINES=$(winepath -w "$work/lines")
        export WINEPATH UART_PNP_LINES
        exec wine "$folder/bin/uartlink.exe" "$@"
      ) >"$work/out" 2>"$work/err"
      status=$?
    }
    printf 'Name\n----\nVirtual null-modem cable (COM7)\n' >"$work/lines"
    run_from_zip -v
    expect 0 "uartlink $version"
    run_from_zip -list
    expect 0 "COM7     Virtual null-modem cable"
    start_target
    make_image "$work/image.bin" 65536
    run_from_zip -p COM7 -f "$work/image.bin"
    expect 0 "verified: 65536 bytes"
    cmp -s "$work/image.bin" "$work/copy.bin" || fail "the target's copy differs from the image"
    ;;
  installer)
    zip_files
    fresh_prefix
    path_before=$(system_path)
    run_windows "$(installer_line "$installer" /S)"
    [ "$status" -eq 0 ] || fail "the silent install exited with $status"
    installed="$drive_c/Program Files/uartlink"
    expect_installation "$installed" "$version"
    [ "$(entry_value InstallLocation)" = 'C:\Program Files\uartlink' ] || fail "InstallLocation $(entry_value InstallLocation)"
    [ "$(system_path)" = "$path_before" ] || fail "PATH changed without /PATH: $(system_path)"
    shown=$(in_prefix wine "C:\\Program Files\\uartlink\\bin\\uartlink.exe" -v | tr -d '\r')
    [ "$shown" = "uartlink $version" ] || fail "the installed uartlink -v shows \"$shown\""
    # A host built against the installed package alone.
    bash "$SOURCE_DIR/tests/host/check_install.sh" "$BUILD_DIR" "$installed" >"$work/out" 2>&1 ||
      fail "a host built against the installed package: $(tail -n 5 "$work/out")"

    # The uninstaller takes what it installed and nothing else: a file of the user's stays, and
    # so does the folder that holds it.
    echo "my notes" >"$installed/notes.txt"
    run_windows '"C:\Program Files\uartlink\Uninstall.exe" /S'
    [ "$status" -eq 0 ] || fail "the silent uninstall exited with $status"
    [ "$(files_in "$installed")" = notes.txt ] || fail "left after uninstalling: $(files_in "$installed")"
    [ "$(uartlink_entries)" -eq 0 ] || fail "the uninstall entry is still there"
    rm "$installed/notes.txt"
    rmdir "$installed"

    # Into a chosen folder with blanks, on the PATH when asked for; uninstalling takes the
    # folder and the PATH entry away again.
    run_windows "$(installer_line "$installer" /S /PATH '/D=C:\Tools\uart link')"
    [ "$status" -eq 0 ] || fail "the install into C:\\Tools\\uart link exited with $status"
    expect_installation "$drive_c/Tools/uart link" "$version"
    [ "$(system_path)" = "$path_before;C:\\Tools\\uart link\\bin" ] || fail "PATH with /PATH: $(system_path)"
    run_windows "uartlink -v"
    expect 0 "uartlink $version"
    run_windows '"C:\Tools\uart link\Uninstall.exe" /S'
    [ ! -e "$drive_c/Tools/uart link" ] || fail "the empty installation folder is still there"
    [ "$(system_path)" = "$path_before" ] || fail "PATH after uninstalling: $(system_path)"
    run_windows "uartlink -v"
    [ "$status" -ne 0 ] || fail "a new console still finds uartlink after uninstalling"
    [ "$(uartlink_entries)" -eq 0 ] || fail "the uninstall entry is still there"
    ;;
  upgrade)
    zip_files
    fresh_prefix
    run_windows "$(installer_line "$older_installer" /S)"
    run_windows "$(installer_line "$older_installer" /S)"
    expect_installation "$drive_c/Program Files/uartlink" 0.9.0
    run_windows "$(installer_line "$installer" /S)"
    [ "$status" -eq 0 ] || fail "installing $version over 0.9.0 exited with $status"
    expect_installation "$drive_c/Program Files/uartlink" "$version"
    # Installed elsewhere, the earlier installation goes.
    run_windows "$(installer_line "$installer" /S '/D=C:\Other')"
    expect_installation "$drive_c/Other" "$version"
    [ ! -e "$drive_c/Program Files/uartlink" ] || fail "the installation in Program Files is still there"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
