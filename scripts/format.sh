#!/usr/bin/env bash
# Lays out the project's C++ with clang-format-19 and the settings in .clang-format, in place.
#   scripts/format.sh [ROOT]           rewrites every file that differs
#   scripts/format.sh --check [ROOT]   writes nothing; names each file that differs and fails
#                                      (the test format.clang_format; 77, a skip, without clang-format-19)
# The files: every .h and .cpp that git tracks or would track (new files included), outside build
# trees and node_modules; without git, the same found by walking the folder. The version is pinned
# because clang-format's layout changes between versions (set CLANG_FORMAT to use another binary).
set -euo pipefail
mode=fix
if [ "${1:-}" = "--check" ]; then
  mode=check
  shift
fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
tool=${CLANG_FORMAT:-clang-format-19}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format: $tool is not installed (scripts/setup.sh installs it)" >&2
  if [ "$mode" = check ]; then exit 77; fi
  exit 1
fi
cd "$root"

skip='(^|/)(node_modules|build|build-[^/]*|third_party)/'
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cpp'
  else
    find . \( -name node_modules -o -name 'build' -o -name 'build-*' -o -name .git \) -prune -o \
      \( -name '*.h' -o -name '*.cpp' \) -type f -printf '%P\0'
  fi | while IFS= read -r -d '' file; do
    # A file deleted but not yet staged is still listed by git.
    if [ -f "$file" ] && ! [[ "$file" =~ $skip ]]; then printf '%s\0' "$file"; fi
  done
}

mapfile -d '' files < <(list_sources)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ files under $root" >&2
  exit 1
fi

# Google's base style lays out raw strings with these delimiters as code, which would change them.
code_strings=$(printf '%s\0' "${files[@]}" | xargs -0 grep -nE 'R"(cc|CC|cpp|Cpp|CPP|c\+\+|C\+\+|pb|PB|proto|PROTO)\(' || true)
if [ -n "$code_strings" ]; then
  echo "$code_strings" >&2
  echo "format: clang-format would rewrite these raw strings as code; give them another delimiter" >&2
  exit 1
fi

if [ "$mode" = fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 64 "$tool" -i --style=file
  echo "format: ${#files[@]} files laid out with $("$tool" --version | grep -o 'version [0-9.]*')"
  exit 0
fi

# One line per file that differs (its first difference), then the count.
set +e
output=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 "$tool" --dry-run -Werror --ferror-limit=1 --style=file 2>&1)
status=$?
set -e
report=$(grep -E ': error: code should be clang-formatted' <<<"$output" || true)
if [ -n "$report" ]; then
  echo "$report"
  echo "format: $(grep -c '' <<<"$report") of ${#files[@]} files differ from clang-format's layout; scripts/format.sh rewrites them" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$output" >&2
  echo "format: $tool failed" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
