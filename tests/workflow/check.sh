#!/usr/bin/env bash
# Usage: tests/workflow/check.sh [WORKFLOW...]   (default: every file of .github/workflows)
# Checks the hosted workflows, since nothing here can run them: each against GitHub's workflow
# schema; every action and reusable workflow it uses pinned by a full commit (a tag or branch can
# be moved to other code); and its top-level permissions set, none of them write, so that only
# the jobs that need more say so. npm installs the validator into WORKFLOW_CHECK_DIR (default:
# build/workflow-check of the checkout), never beside this file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
    shopt -s nullglob
    set -- "$here"/../../.github/workflows/*.yml "$here"/../../.github/workflows/*.yaml
    if [ $# -eq 0 ]; then
        echo "check.sh: no workflow files in $(realpath "$here/../../.github/workflows")" >&2
        exit 1
    fi
fi
workflows=()
for workflow in "$@"; do
    if [ ! -f "$workflow" ]; then
        echo "check.sh: no workflow file at $workflow" >&2
        exit 1
    fi
    workflows+=("$(realpath "$workflow")")
done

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
bash "$here/../node/install.sh" "$install_dir"
cd "$install_dir"

# Prints, as FILE:LINE: why, each `uses:` that names neither a local path nor a full commit (nor,
# for a container image, a digest), and top-level permissions that are missing or grant a write.
policy() {
    local file=$1 number=0 line ref top=0 seen=0 bad=0
    local uses='(^|[[:space:]{,-])uses:[[:space:]]*["'\'']?([^[:space:],}"'\'']+)'
    local pinned='^(\./.*|[^@]+@[0-9a-f]{40}|docker://[^@]+@sha256:[0-9a-f]{64})$'
    local write='(^permissions:|:|[{,])[[:space:]]*write(-all)?[[:space:]]*([,}]|$)'
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        line=${line%%[[:space:]]#*}
        [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
        if [[ $line =~ $uses ]]; then
            ref=${BASH_REMATCH[2]}
            if ! [[ $ref =~ $pinned ]]; then
                echo "$file:$number: uses: $ref is not pinned by a full commit"
                bad=1
            fi
        fi
        if [[ $line =~ ^[^[:space:]] ]]; then
            top=0
            [[ $line =~ ^permissions: ]] && top=1 seen=1
        fi
        if [ $top -eq 1 ] && [[ $line =~ $write ]]; then
            echo "$file:$number: write permission at the top level: grant it to the job that needs it"
            bad=1
        fi
    done <"$file"
    if [ $seen -eq 0 ]; then
        echo "$file: no top-level permissions: set them read-only"
        bad=1
    fi
    return $bad
}

# action-validator 0.6.0, the newest, has a schema older than the `attestations` permission; the
# schema is checked on a copy with that key blanked (line numbers kept), and the permissions'
# values by policy above.
copy=$install_dir/schema-copy.yml

failed=0
for workflow in "${workflows[@]}"; do
    sed -E 's/^([[:space:]]+)attestations:.*$/\1#/' "$workflow" >"$copy"
    if ! node_modules/.bin/action-validator "$copy"; then
        echo "check.sh: $workflow does not match GitHub's workflow schema (errors above)" >&2
        failed=1
    elif ! policy "$workflow" >&2; then
        echo "check.sh: $workflow breaks the rules above" >&2
        failed=1
    else
        echo "check.sh: $workflow is a valid workflow, its actions pinned, its default read-only"
    fi
done
exit $failed
