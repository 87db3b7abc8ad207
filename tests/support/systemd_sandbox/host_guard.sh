# shellcheck shell=bash
# Checks that the sandbox left the host as it was (sourced by the tests that boot it):
#   guard_begin          records the host's mounts and /tmp and puts a canary in /tmp
#   guard_sandbox_started  after each "sandbox.sh start": remembers that sandbox's cgroup
#   guard_end            checks the canary, the mounts and the cgroups; calls fail() with what
#                        changed (the caller defines fail)
# Needs W (the sandbox's work folder) and SANDBOX (sandbox.sh).

guard_mounts_now() {  # mount point, options and file system type of every mount
    awk '{ for (i = 7; i <= NF && $i != "-"; i++); print $5, $6, $(i + 1) }' /proc/self/mountinfo |
        sort
}

guard_sandbox_cgroups() {
    mkdir -p "$W/cgroup2"
    unshare --mount --propagation private -- bash -c \
        'mount -t cgroup2 none "$1" && find "$1" -maxdepth 4 -type d -name "tamsel-sandbox.*"' \
        list "$W/cgroup2" | sed "s|^$W/cgroup2||"
}

guard_begin() {
    guard_mounts_now > "$W/mounts.before"
    ls -A /tmp > "$W/tmp.before"
    guard_canary=$(mktemp /tmp/tamsel-sandbox-canary.XXXXXX)
    guard_cgroups=()
    trap '"$SANDBOX" stop > /dev/null 2>&1; rm -f "$guard_canary"' EXIT
}

guard_sandbox_started() {
    guard_cgroups+=("$(cat "$W/state/cgroup")")
}

guard_end() {
    local left cgroup name
    [[ -e $guard_canary ]] || fail "the host's /tmp lost a file while the sandbox ran"
    if ! guard_mounts_now | diff "$W/mounts.before" - > "$W/mounts.diff"; then
        fail "the host's mounts changed:"
        cat "$W/mounts.diff"
    fi
    left=$(guard_sandbox_cgroups)
    for cgroup in "${guard_cgroups[@]}"; do
        ! grep -qxF "$cgroup" <<< "$left" || fail "the sandbox's cgroup $cgroup is left"
    done
    while read -r name; do  # other programs come and go in /tmp, too: a note, not a failure
        [[ -e /tmp/$name || -L /tmp/$name ]] || echo "note: /tmp/$name has gone meanwhile"
    done < "$W/tmp.before"
}
