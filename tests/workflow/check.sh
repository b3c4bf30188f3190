#!/usr/bin/env bash
# Usage: tests/workflow/check.sh [WORKFLOW]   (default: .github/workflows/ci.yml)
# Checks the hosted CI workflow against GitHub's workflow schema, since nothing here can run it.
# npm installs the validator into WORKFLOW_CHECK_DIR (default: build/workflow-check of the
# checkout), never beside this file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
workflow=$(realpath "${1:-$here/../../.github/workflows/ci.yml}")

if [ ! -f "$workflow" ]; then
    echo "check.sh: no workflow file at $workflow" >&2
    exit 1
fi

missing=()
for tool in node npm; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "check.sh: ${missing[*]} not found; the workflow validator needs Node.js and npm." >&2
    echo "check.sh: install them (Debian: sudo apt-get install nodejs npm) and run again." >&2
    exit 1
fi

install_dir=${WORKFLOW_CHECK_DIR:-$here/../../build/workflow-check}
mkdir -p "$install_dir"
cp "$here/package.json" "$here/package-lock.json" "$install_dir/"
cd "$install_dir"
# npm ci installs exactly what package-lock.json records and checks each integrity hash;
# no package gets to run install scripts. Its cache, too, stays in the build folder.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error --cache "$install_dir/npm-cache" \
    >/dev/null
if ! node_modules/.bin/action-validator "$workflow"; then
    echo "check.sh: $workflow does not match GitHub's workflow schema (errors above)" >&2
    exit 1
fi
echo "check.sh: $workflow is a valid workflow"
