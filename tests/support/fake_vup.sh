#!/bin/sh
# A stand-in for vup in vup-batch's tests: it plays the "device" it is
# given (/D=FILE), a file of lines. Each line is written to the event
# channel as it stands, except:
#   exit N       the exit status at the end (default 0)
#   wait FIFO    blocks until the test writes a line to FIFO
#   kill SIGNAL  ends this run by that signal
# It writes what the run was given (arguments, environment, process group,
# standard input) on standard output, and "begin"/"end" with the device's
# name to $FAKE_VUP_JOURNAL when that is set.
device=
for argument; do
  case $argument in /D=*) device=${argument#/D=} ;; esac
done
name=${device##*/}
read -r _ _ _ _ group _ </proc/$$/stat
read -r _ _ _ _ parentGroup _ </proc/$PPID/stat
echo "arguments: $*"
echo "events: ${VUP_EVENTS-unset} report: ${VUP_REPORT-unset} trace: ${VUP_TRACE-unset}"
if [ "$group" = "$parentGroup" ]; then echo "process group: the parent's"; else echo "process group: its own"; fi
if [ -c /dev/stdin ] && [ "$(readlink -f /dev/stdin)" = /dev/null ]; then echo "input: /dev/null"; else echo "input: other"; fi
echo "to standard error" >&2
[ -z "$FAKE_VUP_JOURNAL" ] || echo "begin $name" >>"$FAKE_VUP_JOURNAL"
status=0
while IFS= read -r line; do
  case $line in
    "exit "*) status=${line#exit } ;;
    "wait "*) read -r _ <"${line#wait }" ;;
    "kill "*) kill -s "${line#kill }" $$ ;;
    *) printf '%s\n' "$line" >&"$VUP_EVENTS" ;;
  esac
done <"$device"
[ -z "$FAKE_VUP_JOURNAL" ] || echo "end $name" >>"$FAKE_VUP_JOURNAL"
exit "$status"
