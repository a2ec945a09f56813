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

# Records every uevent from now on as an "ACTION DEVPATH" line in /tmp/uevents
# (a listener in the background, ended with the scenario); returns once it is
# listening.
uevents_start() {
    : >>/tmp/uevents
    uevent sh -c 'echo "$ACTION $DEVPATH" >>/tmp/uevents' &
    uevents_flush
}

# Returns once the uevents sent so far are in /tmp/uevents: a change event of
# /dev/null's device, sent now, is recorded after them.
uevents_flush() {
    marks=$(grep -c ' /devices/virtual/mem/null$' /tmp/uevents)
    i=0
    while [ $i -lt 100 ]; do
        echo change >/sys/devices/virtual/mem/null/uevent
        sleep 0.05
        [ "$(grep -c ' /devices/virtual/mem/null$' /tmp/uevents)" -gt "$marks" ] && return 0
        i=$((i + 1))
    done
    echo "bed: no uevent came through in 5 s"
    return 1
}
