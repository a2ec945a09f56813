#!/bin/sh
# Writes the scenario driver's name tables from <linux/input-event-codes.h>
# ($1) to standard output: KEY_TABLE, the KEY_ names without their prefix as
# the scenarios write them ("ENTER"); BTN_TABLE, the BTN_ names with it
# ("BTN_SOUTH"), the header's last name of a code first, so that a code is
# shown by the name it was given last (BTN_SOUTH, not the group's
# BTN_GAMEPAD); ABS_TABLE, the ABS_ axes with their prefix ("ABS_HAT0X").
set -eu
H=$1
echo '// Generated from <linux/input-event-codes.h> by tests/kernel/guest/key_table.sh.'
echo 'struct KeyName { const char *name; int code; };'
echo 'static const KeyName KEY_TABLE[] = {'
sed -n -E 's/^#define KEY_([A-Z0-9_]+)[[:space:]]+(0x[0-9a-fA-F]+|[0-9]+)([[:space:]].*)?$/    {"\1", \2},/p' "$H" |
    grep -v '"MAX"'
echo '};'
echo 'static const KeyName BTN_TABLE[] = {'
sed -n -E 's/^#define (BTN_[A-Z0-9_]+)[[:space:]]+(0x[0-9a-fA-F]+|[0-9]+)([[:space:]].*)?$/    {"\1", \2},/p' "$H" | tac
echo '};'
echo 'static const KeyName ABS_TABLE[] = {'
sed -n -E 's/^#define (ABS_[A-Z0-9_]+)[[:space:]]+(0x[0-9a-fA-F]+|[0-9]+)([[:space:]].*)?$/    {"\1", \2},/p' "$H" |
    grep -v '"ABS_MAX"\|"ABS_CNT"'
echo '};'
