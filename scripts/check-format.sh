#!/usr/bin/env bash
# Checks that the project's own C and C++ sources follow the tree's .clang-format, as Debian
# 12's clang-format 14 formats them (another version breaks some lines otherwise): every file
# that git tracks under a C or C++ name (*.c, *.cc, *.cpp, *.cxx, *.h, *.hh, *.hpp, *.hxx).
# Lists the files that differ and fails. The tree holds no code of others, and the generated
# code (protoc's, moc's, base/VelVersion.h) is in the build tree, which git does not track;
# base/VelVersion.h.in, the template of the last, is not C++ until the build fills it in.
#
#   bash scripts/check-format.sh [--skip-without-tool]
#
# Exit codes: 0 every file is formatted; 1 some differ (listed); 2 the check cannot run (no git
# checkout, no .clang-format, no clang-format 14); 77 in place of 2 when only clang-format 14 is
# missing and --skip-without-tool is given, which ctest reads as skipped (cmake/tests).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=2
if [ "${1:-}" = "--skip-without-tool" ]; then missing=77; fi

version_of() { "$1" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p'; }
tool=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" > /dev/null && [ "$(version_of "$candidate")" = 14 ]; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "No clang-format 14 found (Debian 12 package clang-format, installed by scripts/install-deps.sh)." >&2
  exit "$missing"
fi
if ! why=$(git rev-parse --is-inside-work-tree 2>&1); then
  echo "The format check needs a git checkout: it checks the files that git tracks. git says:" >&2
  echo "$why" >&2
  exit 2
fi
if [ ! -f .clang-format ]; then
  echo "No .clang-format at the top of the tree." >&2
  exit 2
fi

# Each file against what clang-format makes of it, on every CPU. A file that clang-format
# cannot format is listed too, after its error.
differ=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' |
  xargs -0 -r -n 16 -P "$(nproc)" bash -c '
    tool=$1
    shift
    for file in "$@"; do
      [ -f "$file" ] || continue
      { "$tool" --style=file "$file" || echo "clang-format failed"; } | cmp -s - "$file" || printf "%s\n" "$file"
    done' _ "$tool" | LC_ALL=C sort)

if [ -n "$differ" ]; then
  count=$(printf '%s\n' "$differ" | wc -l)
  echo "$count file(s) differ from what $tool ($(version_of "$tool").x) makes of them:"
  printf '%s\n' "$differ" | sed 's/^/  /'
  echo "Format them with: $tool -i <file>... (or, for changes not yet committed, git clang-format)"
  exit 1
fi
echo "Every C and C++ file that git tracks follows .clang-format ($tool)."
