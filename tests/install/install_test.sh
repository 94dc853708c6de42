#!/bin/bash
# Checks of an installed Quillmark. "stage" installs the build into a fresh DESTDIR with the prefix
# /opt/quillmark (a prefix no rule names, so a rule that ignores the prefix shows); the other
# checks read that tree:
#   layout   the exact file list, nothing outside the prefix, nothing pointing into the build
#            tree, the private library found through RUNPATH, the installed quillmark-cli runs
#            --version and a process job with the same bytes as the build tree's
#   desktop  desktop-file-validate, appstreamcli validate --no-net, icons and their sizes
#   man      each page renders without warnings and lists every option its --help lists
#   window   the installed quillmark opens its window under Xvfb
# Environment (set by cmake/Install.cmake): QUILLMARK_SOURCE_DIR, QUILLMARK_BUILD_DIR,
# QUILLMARK_STAGE, QUILLMARK_PKGLIBDIR. Exit status 77 means skipped.
set -euo pipefail
check=${1:?usage: install_test.sh stage|layout|desktop|man|window}
src=${QUILLMARK_SOURCE_DIR:?}
build=${QUILLMARK_BUILD_DIR:?}
stage=${QUILLMARK_STAGE:?}
pkglibdir=${QUILLMARK_PKGLIBDIR:?}
app_id=com.tarnwick.Quillmark
prefix=/opt/quillmark
root=$stage/root
top=$root$prefix
unset LD_LIBRARY_PATH

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is not installed (scripts/setup installs $2)"; }

# Which programs this build makes, as CMake knows it.
has_window_program() { [ "${QUILLMARK_WINDOW_PROGRAM:-0}" = 1 ]; }
has_larkspur() { [ "${QUILLMARK_LARKSPUR:-0}" = 1 ]; }

cli_commands() { "$top/bin/quillmark-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p'; }

# A scratch folder for the check, removed on exit, with its own home so nothing touches the user's.
scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  mkdir -p "$HOME"
}

check_stage() {
  rm -rf "$stage"
  mkdir -p "$stage"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$stage/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$stage/install.log")"
  cp "$build/install_manifest.txt" "$stage/"
  echo "installed into $root"
}

check_layout() {
  [ -d "$top" ] || fail "nothing installed under $top (did install.stage run?)"
  scratch

  # Nothing outside the prefix: the DESTDIR holds the prefix's folders and nothing else.
  local outside
  outside=$(find "$root" -mindepth 1 -not -path "$top" -not -path "$top/*" -not -path "$root/opt")
  [ -z "$outside" ] || fail "installed outside the prefix $prefix: $outside"
  # The manifest records the names without DESTDIR.
  if grep -v "^$prefix/" "$stage/install_manifest.txt"; then fail "install manifest names files outside $prefix"; fi

  # The exact list of files: no static libraries, no headers, nothing unexpected.
  local expected=(bin/quillmark-cli share/man/man1/quillmark-cli.1.gz
    share/bash-completion/completions/quillmark-cli
    share/doc/quillmark/copyright share/doc/quillmark/changelog.gz
    share/doc/quillmark/large-collections.md)
  local size name
  for name in $(cli_commands); do expected+=("share/man/man1/quillmark-cli-$name.1.gz"); done
  # The desktop's files come with the window program only.
  if has_window_program; then
    expected+=(bin/quillmark share/man/man1/quillmark.1.gz
      "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml"
      "share/icons/hicolor/scalable/apps/$app_id.svg")
    for size in 16 22 24 32 48 64 128 256; do
      expected+=("share/icons/hicolor/${size}x$size/apps/$app_id.png")
    done
  fi
  local want got
  want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
  got=$(cd "$top" && find . \( -type f -o -type l \) -not -path "./$pkglibdir/*" -printf '%P\n' | LC_ALL=C sort)
  [ "$want" = "$got" ] || fail "installed files differ from the expected list:
$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | sed 's/^</missing:/; s/^>/unexpected:/')"
  local bad_mode
  bad_mode=$(find "$top" -type d -not -perm 0755 -o -type f -path '*/bin/*' -not -perm 0755 -o \
    -type f -not -path '*/bin/*' -not -name '*.so*' -not -perm 0644)
  [ -z "$bad_mode" ] || fail "unexpected permissions: $bad_mode"

  # No installed program may look for libraries in the build tree, and every library resolves.
  local elf
  for elf in "$top"/bin/* $(find "$top/lib" -name '*.so*' -type f 2>/dev/null); do
    if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -F "$build"; then
      fail "$elf still searches the build tree"
    fi
    if ldd "$elf" | grep 'not found'; then fail "$elf has unresolved libraries"; fi
  done

  # The private folder holds liblarkspur.so (and its versioned names, if any) and nothing else.
  if has_larkspur; then
    got=$(find "$top/$pkglibdir" -mindepth 1 -printf '%P\n' | grep -vE '^liblarkspur\.so(\.[0-9]+)*$' || true)
    [ -z "$got" ] || fail "unexpected files in $pkglibdir: $got"
  else
    [ ! -e "$top/$pkglibdir" ] || fail "$pkglibdir exists although liblarkspur is not built"
  fi

  # The private library: quillmark's RUNPATH leads from bin/ to it, without LD_LIBRARY_PATH.
  if has_window_program && has_larkspur; then
    local runpath
    runpath=$(readelf -d "$top/bin/quillmark" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ -n "$runpath" ] || fail "bin/quillmark has no RUNPATH (an RPATH would not be overridable)"
    case "$runpath" in '$ORIGIN/'*) ;; *) fail "RUNPATH '$runpath' is not relative to \$ORIGIN" ;; esac
    [ "$(realpath -m "$top/bin/${runpath#\$ORIGIN/}")" = "$top/$pkglibdir" ] ||
      fail "RUNPATH '$runpath' does not lead from bin/ to $pkglibdir"
    [ -f "$top/$pkglibdir/liblarkspur.so" ] || fail "no liblarkspur.so (the name dlopen asks for)"
  else
    echo "note: liblarkspur.so is not built yet; its RUNPATH check waits for it"
  fi

  # The installed command line tool runs from the prefix and gives the build tree's results.
  local cli=$top/bin/quillmark-cli
  [ "$("$cli" --version)" = "$("$build/cli/quillmark-cli" --version)" ] ||
    fail "installed --version differs: $("$cli" --version)"
  local job=(process --defaults --quiet --orient exif --resize 640x480 --watermark-text "© Test"
    --exif-author "Installed" --format jpeg --quality 85 --rename '{o}_{n}{e}'
    "$src/samples/canon-eos-350d_MG_9381.jpg" "$src/samples/sony-dsc-p5_DSC00002.jpg")
  "$cli" "${job[@]}" --output "$work/installed" || fail "the installed quillmark-cli process job failed"
  "$build/cli/quillmark-cli" "${job[@]}" --output "$work/built" || fail "the build tree's job failed"
  [ "$(ls "$work/installed")" = "$(printf '%s\n' canon-eos-350d_MG_9381_0001.jpg sony-dsc-p5_DSC00002_0002.jpg)" ] ||
    fail "the installed job wrote: $(ls "$work/installed")"
  diff -r "$work/installed" "$work/built" >/dev/null || fail "installed and built programs wrote different files"
  echo "layout: ${#expected[@]} files under $prefix; the installed quillmark-cli works"
}

check_desktop() {
  need desktop-file-validate desktop-file-utils
  need appstreamcli appstream
  local desktop=$top/share/applications/$app_id.desktop
  local metainfo=$top/share/metainfo/$app_id.metainfo.xml
  local out
  out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  if grep -E '^[EW]:' <<<"$out"; then fail "appstreamcli validate reports warnings: $out"; fi

  # The entry points at what was installed: the program, its icon, and the metainfo at it.
  local key
  key() { sed -n "s/^$1=//p" "$desktop"; }
  [ "$(key Exec)" = "quillmark %F" ] || fail "Exec is '$(key Exec)', not 'quillmark %F'"
  if has_window_program; then [ -x "$top/bin/quillmark" ] || fail "Exec names no installed program"; fi
  [ "$(key Icon)" = "$app_id" ] || fail "Icon is '$(key Icon)'"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
  local size png dims
  for size in 16 22 24 32 48 64 128 256; do
    png=$top/share/icons/hicolor/${size}x$size/apps/$app_id.png
    dims=$(identify -format '%m %wx%h' "$png") || fail "$png is not a picture"
    [ "$dims" = "PNG ${size}x$size" ] || fail "$png is $dims, not PNG ${size}x$size"
  done

  # Every MIME type offered is one the desktop knows (a typo would silently never match), and
  # the types of the sample photos are among them.
  local types type
  types=$(key MimeType | tr ';' '\n' | grep .)
  for type in $types; do
    grep -qx "$type" /usr/share/mime/types || grep -q "^$type " /usr/share/mime/aliases ||
      fail "MimeType lists $type, which shared-mime-info does not know"
  done
  for type in image/jpeg image/png image/tiff image/x-canon-cr2 image/x-adobe-dng; do
    grep -qx "$type" <<<"$types" || fail "MimeType lacks $type"
  done
  grep -qx 'image/vnd.microsoft.icon' <<<"$types" && fail "MimeType offers icons, which the loader refuses"
  echo "desktop: entry, metainfo and $(wc -w <<<"$types") MIME types valid; icons sized"
}

# Options a help text lists: long ones anywhere, short ones where an option line starts.
help_options() {
  grep -oE -- '--[a-z][a-z0-9-]*' <<<"$1" || true
  grep -oE -- '^ +-[a-zA-Z]\b' <<<"$1" | tr -d ' ' || true
}

# What bash offers after sourcing the installed completion, for the words of a command line
# (the last word is the one being completed).
complete_words() {
  PATH="$top/bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quillmark_cli
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$top/share/bash-completion/completions/quillmark-cli" "$@"
}

check_completion() {
  local got want name
  got=$(complete_words quillmark-cli pro)
  [ "$got" = process ] || fail "'pro' completes to '$got', not process"
  got=$(complete_words quillmark-cli process --format = p | tr '\n' ' ')
  [ "$got" = "png " ] || fail "--format=p completes to '$got'"
  got=$(complete_words quillmark-cli process --resampler La)
  [ "$got" = Lanczos ] || fail "--resampler La completes to '$got'"
  got=$(complete_words quillmark-cli exif --set co | tr '\n' ' ')
  [ "$got" = "comment= copyright= " ] || fail "--set co completes to '$got'"
  # Every long option of every command's help is offered, and nothing else.
  for name in $(cli_commands); do
    want=$("$top/bin/quillmark-cli" "$name" --help | grep -o -- '--[a-z0-9][a-z0-9-]*=\?' | LC_ALL=C sort -u)
    got=$(complete_words quillmark-cli "$name" --)
    [ "$want" = "$got" ] || fail "options offered for $name differ from its help:
$(diff <(echo "$want") <(echo "$got"))"
    echo "$got" | grep -qx -- '--help' || fail "$name: --help not offered"
  done
}

check_man() {
  need man man-db
  local dir=$top/share/man/man1 cli=$top/bin/quillmark-cli
  local page name help opts opt title text warnings
  # One very long line per paragraph, so no option is broken across lines or hyphenated.
  render() {
    text=$(LC_ALL=C MANWIDTH=2000 man --warnings -l "$1" 2>"$work/warnings")
    warnings=$(cat "$work/warnings")
    [ -z "$warnings" ] || fail "$(basename "$1"): man reports: $warnings"
  }
  scratch
  local pages=$(($(cli_commands | wc -l) + 1))
  if has_window_program; then
    [ -f "$dir/quillmark.1.gz" ] || fail "no quillmark.1"
    render "$dir/quillmark.1.gz"
    grep -q '^QUILLMARK(1)' <<<"$text" || fail "quillmark.1 is not titled QUILLMARK(1)"
    pages=$((pages + 1))
  fi
  for name in "" $(cli_commands); do
    if [ -z "$name" ]; then
      page=$dir/quillmark-cli.1.gz title=QUILLMARK-CLI help=$("$cli" --help)
    else
      page=$dir/quillmark-cli-$name.1.gz title=QUILLMARK-CLI-${name^^} help=$("$cli" "$name" --help)
    fi
    [ -f "$page" ] || fail "the command '$name' has no man page $(basename "$page")"
    render "$page"
    grep -q "^$title(1)" <<<"$text" || fail "$(basename "$page") is not titled $title(1)"
    opts=$(help_options "$help" | sort -u)
    for opt in $opts; do
      grep -qE -- "(^|[^a-zA-Z0-9-])$opt([^a-zA-Z0-9-]|$)" <<<"$text" ||
        fail "$(basename "$page") lacks $opt, which '${name:+$name }--help' lists"
    done
    echo "man: $(basename "$page") lists all $(wc -w <<<"$opts") options"
  done
  local count
  count=$(find "$dir" -name '*.1.gz' | wc -l)
  [ "$count" = "$pages" ] || fail "$count pages in $dir, not $pages: a page of no command?"
}

check_window() {
  has_window_program || skip "the window program is not built"
  need xvfb-run xvfb
  need xwininfo x11-utils
  scratch
  local exe=$top/bin/quillmark
  # Start it as the desktop would, then look for its top-level window by title. Its window
  # class must be the desktop entry's StartupWMClass, or the menu and task bar show no icon.
  xvfb-run -a -n 130 -s "-screen 0 1280x1024x24" bash -c '
    LD_DEBUG=files LD_DEBUG_OUTPUT="$2/ld" "$1" >"$2/out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      # Qt also titles its hidden 1 x 1 client-leader window after the program: take the one
      # window of that title that has a class.
      for id in $(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"Quillmark\".*/\1/p"); do
        if xprop -id "$id" WM_CLASS | grep -q "="; then
          xprop -id "$id" WM_CLASS >"$2/class"
          kill "$pid"; wait "$pid" || true; exit 0
        fi
      done
      kill -0 "$pid" 2>/dev/null || { echo "quillmark ended: $(cat "$2/out")"; exit 1; }
      sleep 0.2
    done
    kill "$pid"; echo "no window titled Quillmark after 20 s: $(cat "$2/out")"; exit 1' _ "$exe" "$work" ||
    fail "the installed quillmark did not show its window"
  local wm_class
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$top/share/applications/$app_id.desktop")
  grep -q "= \".*\", \"$wm_class\"\$" "$work/class" ||
    fail "the window's $(cat "$work/class") does not match StartupWMClass=$wm_class"
  if has_larkspur; then
    cat "$work"/ld.* | grep -qF "file=$top/$pkglibdir/liblarkspur.so" ||
      fail "quillmark did not load liblarkspur.so from $top/$pkglibdir"
  fi
  echo "window: the installed quillmark showed its window"
}

"check_$check"
