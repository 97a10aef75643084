#!/usr/bin/env bash
# The build fetches nothing by itself: Debian's packages and source packages
# come through apt, so no tracked text file holds a web address or a CMake
# download. The patterns are split so that this file does not match them.
set -euo pipefail
cd "${1:?usage: check_no_downloads.sh SOURCE_DIR}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check" >&2
  exit 77
fi
scheme='https\?'':/''/'
download='file''(DOWNLOAD'
if found=$(git grep -I -l -e "$scheme" -e "$download" -- . ':!tests/fuzz/corpus' ':!tests/fuzz/regressions'); then
  echo "these files hold a web address or a download:" >&2
  echo "$found" >&2
  exit 1
fi
echo "ok: no web address and no download in the tracked text files"
