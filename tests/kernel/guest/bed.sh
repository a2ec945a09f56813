# Shell helpers for the scripts of scenario 'sh' steps: source /bed/bed.sh.

# Prints the sysfs name (inputN) of the keyboard named quillmox, if there is
# one. The kernel numbers each new input device anew, so a change of name
# means the daemon has made its keyboard again.
keyboard() {
    for d in /sys/devices/virtual/input/input*; do
        [ "$(cat "$d/name" 2>/dev/null)" = quillmox ] && { echo "${d##*/}"; return; }
    done
}

# Prints how often the daemon was put on a CPU in the next SECONDS seconds
# (the third figure of /proc/PID/schedstat), the way bench/run counts idle
# wake-ups: 0 when it slept through, as an idle daemon does.
wakeups() {
    pid=$(pidof quillmox) || return 1
    before=$(cut -d' ' -f3 "/proc/$pid/schedstat")
    sleep "$1"
    after=$(cut -d' ' -f3 "/proc/$pid/schedstat")
    echo $((after - before))
}
