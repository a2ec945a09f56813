# Shell helpers for the scripts of scenario 'sh' steps: source /bed/bed.sh.

# Prints the sysfs name (inputN) of the keyboard named quillmox, if there is
# one. The kernel numbers each new input device anew, so a change of name
# means the daemon has made its keyboard again.
keyboard() {
    for d in /sys/devices/virtual/input/input*; do
        [ "$(cat "$d/name" 2>/dev/null)" = quillmox ] && { echo "${d##*/}"; return; }
    done
}
