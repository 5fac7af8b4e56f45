# Watches the two services that run.sh started, reports how each one ends (once) and ends both
# when asked. Sourced by run.sh: only the shell that started a process can wait for it.
#
#   watch_services PERISVC_PID LULLPATCH_PID ROOT
#
# Returns perisvc's exit status (128 + the signal when a signal ended it). A stop asked for before
# the call (WATCH_STOP_REQUESTED set, e.g. by a trap of the caller) is carried out at once.
#
# Bash reaps a child whenever one ends, also while it runs something else (a command
# substitution, a trap), and `wait -n` then no longer knows it; `wait PID` still answers the
# status it kept. So the loop looks at each pid in turn instead of waiting for "any".

# Seconds a service has to end after TERM before it is killed.
: "${WATCH_GRACE_SECONDS:=5}"
# How often the loop looks at the services.
: "${WATCH_POLL_SECONDS:=0.2}"

# How a process ended, from its wait status.
watch_ended() { if (( $1 > 128 )); then echo "by signal $(( $1 - 128 ))"; else echo "with exit code $1"; fi; }

# Asks the services still running to end; they are killed when the grace time has passed. Runs as
# the trap inside watch_services and sees its variables.
watch_stop() {
  watch_stopping=1
  [ -n "$watch_deadline" ] || watch_deadline=$(( SECONDS + WATCH_GRACE_SECONDS ))
  (( service_runs )) && kill -TERM "$service" 2>/dev/null
  (( updater_runs )) && kill -TERM "$updater" 2>/dev/null
  return 0
}

watch_services() {
  local service=$1 updater=$2 root=$3
  local service_runs=1 updater_runs=1 rc=0 status killed=
  local watch_stopping= watch_deadline=
  set +e
  trap watch_stop INT TERM HUP
  [ -z "${WATCH_STOP_REQUESTED:-}" ] || watch_stop

  while (( service_runs || updater_runs )); do
    # Both are looked at first, so two that end together are reported as such.
    local updater_gone= service_gone=
    (( updater_runs )) && ! kill -0 "$updater" 2>/dev/null && updater_gone=1
    (( service_runs )) && ! kill -0 "$service" 2>/dev/null && service_gone=1
    if [ -n "$updater_gone" ]; then
      wait "$updater"
      status=$?
      updater_runs=0
      echo "lullpatch (pid $updater) ended $(watch_ended "$status")"
      [ -n "$watch_stopping" ] || [ -n "$service_gone" ] || (( ! service_runs )) ||
        echo "  perisvc keeps running; $root/lullpatch starts the updater again"
    fi
    if [ -n "$service_gone" ]; then
      wait "$service"
      rc=$?
      service_runs=0
      echo "perisvc ended $(watch_ended "$rc")"
      # Without perisvc there is nothing to keep the updater for.
      (( updater_runs )) && watch_stop
    fi
    (( service_runs || updater_runs )) || break
    if [ -n "$watch_deadline" ] && (( SECONDS >= watch_deadline )); then
      if [ -n "$killed" ]; then
        # Not even SIGKILL ended it (a process stuck in the kernel): say so rather than hang.
        (( service_runs )) && echo "perisvc (pid $service) is still running"
        (( updater_runs )) && echo "lullpatch (pid $updater) is still running"
        break
      fi
      (( service_runs )) && echo "perisvc did not end within $WATCH_GRACE_SECONDS s; killing it" &&
        kill -KILL "$service" 2>/dev/null
      (( updater_runs )) && echo "lullpatch did not end within $WATCH_GRACE_SECONDS s; killing it" &&
        kill -KILL "$updater" 2>/dev/null
      killed=1 watch_deadline=$(( SECONDS + WATCH_GRACE_SECONDS ))
    fi
    sleep "$WATCH_POLL_SECONDS"
  done
  trap - INT TERM HUP
  return "$rc"
}
