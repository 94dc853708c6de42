#!/bin/sh
# Writes the man pages of quillmark-cli and of every command its --help lists, made by help2man
# from the built program's own --help, so the pages follow the program. Every page lands
# gzipped in OUTDIR; pages of vanished commands go.
#   make-pages.sh CLI OUTDIR
# SOURCE_DATE_EPOCH in the environment fixes the date in the page footers.
set -eu
cli=$1
out=$2

# The help texts are UTF-8 (for example "×"); help2man must not mangle them.
export LC_ALL=C.UTF-8

help=$("$cli" --help)
version=$("$cli" --version | sed -n '1s/^[^ ]* //p')
[ -n "$version" ] || { echo "make-pages.sh: '$cli --version' printed no version" >&2; exit 1; }

# "  process   process photos into an output folder (the batch job)" -> name<TAB>summary
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9-]*\)  *\(.*\)$/\1\t\2/p')
[ -n "$commands" ] || { echo "make-pages.sh: '$cli --help' lists no commands" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

see_also="$work/see-also-main"
{
  echo '[SEE ALSO]'
  printf '%s\n' "$commands" | cut -f1 | while read -r name; do
    printf '.BR quillmark\\-cli\\-%s (1),\n' "$name"
  done
  echo '.BR quillmark (1),'
  echo '.BR parallel (1)'
} >"$see_also"
printf '[SEE ALSO]\n.BR quillmark\\-cli (1)\n' >"$work/see-also-command"

# The second line of the general help is the program's one-line description.
summary=$(printf '%s\n' "$help" | sed -n '2{s/\.$//;s/^\(.\)/\L\1/;p}')
help2man --no-info --section=1 --source="Quillmark $version" --manual="User Commands" \
  --name="$summary" --include="$see_also" --output="$work/quillmark-cli.1" "$cli"

printf '%s\n' "$commands" | while IFS="$(printf '\t')" read -r name what; do
  help2man --no-info --section=1 --source="Quillmark $version" --manual="User Commands" \
    --help-option="$name --help" --version-string="quillmark-cli-$name $version" \
    --name="$what" --include="$work/see-also-command" \
    --output="$work/quillmark-cli-$name.1" "$cli"
done

for page in "$work"/*.1; do
  gzip -9n -c "$page" >"$out/$(basename "$page").gz"
done
