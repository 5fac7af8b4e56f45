# Watches the two services that run.sh started, reports how each one ends (once) and ends both
# when asked. Sourced by run.sh: only the shell that started a process can wait for it.
#
#   watch_services PERISVC_PID LULLPATCH_PID ROOT
#
# Returns perisvc's exit status (128 + the signal when a signal ended it), or 1 when a service is
# still running after SIGKILL or when there is no pipe to watch them with (both are left running);
# a report that cannot be written changes none of these. A stop asked for before the call
# (WATCH_STOP_REQUESTED set, e.g. by a trap of the caller) is carried out at once. Reports go to
# stdout; no signal waits on one being written.
#
# Bash reaps a child whenever one ends, also while it runs something else (a command
# substitution, a trap), and `wait -n` then no longer knows it; `wait PID` still answers the
# status it kept. So the loop looks at each service in turn instead of waiting for "any".
# Once bash has reaped a service its pid may be any other process's, so neither a look nor a
# signal goes to a bare pid: a look asks bash's job table which background jobs still run, and a
# signal goes through the job (`kill %N`), which bash sends only to those of the job's processes
# it has not reaped (holding SIGCHLD back meanwhile).
# Bash 5.2 may lose a trapped Ctrl-C, or hang, when the Ctrl-C lands while it waits for a command
# substitution, so the watcher runs none: bash's answers about its jobs pass through a pipe of its
# own, each ended by a line ".".

# Seconds a service has to end after TERM before it is killed.
: "${WATCH_GRACE_SECONDS:=5}"
# How often the loop looks at the services.
: "${WATCH_POLL_SECONDS:=0.2}"

# How a process ended, from its wait status, in watch_how.
watch_ended() { if (( $1 > 128 )); then watch_how="by signal $(( $1 - 128 ))"; else watch_how="with exit code $1"; fi; }

# Sets watch_live to the pids of the shell's background jobs that still run, each between
# newlines. The answer is read back whole: the pipe holds it all, so no read waits. Fails, telling
# nothing, when the answer could not be written.
watch_look() {
  local pid
  { jobs -pr; echo .; } >&"$watch_pipe" || return 1
  watch_live=$'\n'
  while IFS= read -r -u "$watch_pipe" pid && [ "$pid" != . ]; do watch_live+=$pid$'\n'; done
}

# Sends signal $1 to the shell's background job whose process is pid $2; nothing when bash has
# reaped that process or no longer lists the job.
watch_signal() {
  local line job= re='^\[([0-9]+)\][-+ ]*([0-9]+)[[:space:]]'
  { jobs -l; echo .; } >&"$watch_pipe" || return 1
  while IFS= read -r -u "$watch_pipe" line && [ "$line" != . ]; do
    [[ $line =~ $re ]] && [ "${BASH_REMATCH[2]}" = "$2" ] && job=${BASH_REMATCH[1]}
  done
  [ -n "$job" ] && kill -s "$1" "%$job" 2>/dev/null
}

# Asks the services still running to end: the loop sends them TERM, and SIGKILL when the grace
# time has passed. Runs as the trap inside watch_services and sees its variables. It only takes
# note: bash runs it between any two commands of the loop, also while the loop reads the pipe.
watch_stop() {
  watch_stopping=1
  [ -n "$watch_deadline" ] || watch_deadline=$(( SECONDS + WATCH_GRACE_SECONDS ))
  return 0
}

watch_services() {
  local service=$1 updater=$2 root=$3
  local service_runs=1 updater_runs=1 rc=0 status killed= termed=
  local watch_stopping= watch_deadline= watch_live= watch_how= watch_pipe
  set +e
  trap watch_stop INT TERM HUP
  # A report to a closed pipe fails instead of ending the watcher, which would leave both
  # services running unwatched. Caught, not ignored: what the watcher starts gets the default.
  trap : PIPE
  [ -z "${WATCH_STOP_REQUESTED:-}" ] || watch_stop
  # Opening the pipe of an empty process substitution for reading and writing keeps it open.
  if ! exec {watch_pipe}<> <(:); then
    # Said while SIGPIPE is still caught: a message that cannot be written leaves the status 1.
    echo "perisvc (pid $service) and lullpatch (pid $updater) are left running: no pipe to watch them with"
    trap - INT TERM HUP PIPE
    return 1
  fi

  while (( service_runs || updater_runs )); do
    # Both are looked at first, so two that end together are reported as such.
    local updater_gone= service_gone=
    if watch_look; then
      (( updater_runs )) && [[ $watch_live != *$'\n'$updater$'\n'* ]] && updater_gone=1
      (( service_runs )) && [[ $watch_live != *$'\n'$service$'\n'* ]] && service_gone=1
    fi
    if [ -n "$updater_gone" ]; then
      wait "$updater"
      status=$?
      updater_runs=0
      watch_ended "$status"
      echo "lullpatch (pid $updater) ended $watch_how"
      [ -n "$watch_stopping" ] || [ -n "$service_gone" ] || (( ! service_runs )) ||
        echo "  perisvc keeps running; $root/lullpatch starts the updater again"
    fi
    if [ -n "$service_gone" ]; then
      wait "$service"
      rc=$?
      service_runs=0
      watch_ended "$rc"
      echo "perisvc ended $watch_how"
      # Without perisvc there is nothing to keep the updater for.
      (( updater_runs )) && watch_stop
    fi
    (( service_runs || updater_runs )) || break
    if [ -n "$watch_stopping" ] && [ -z "$termed" ]; then
      termed=1
      (( service_runs )) && watch_signal TERM "$service"
      (( updater_runs )) && watch_signal TERM "$updater"
    fi
    if [ -n "$watch_deadline" ] && (( SECONDS >= watch_deadline )); then
      if [ -n "$killed" ]; then
        # Not even SIGKILL ended it (a process stuck in the kernel): say so rather than hang.
        (( service_runs )) && echo "perisvc (pid $service) is still running"
        (( updater_runs )) && echo "lullpatch (pid $updater) is still running"
        rc=1
        break
      fi
      # The message may fail (the terminal is gone); the signal goes regardless.
      if (( service_runs )); then
        echo "perisvc did not end within $WATCH_GRACE_SECONDS s; killing it"
        watch_signal KILL "$service"
      fi
      if (( updater_runs )); then
        echo "lullpatch did not end within $WATCH_GRACE_SECONDS s; killing it"
        watch_signal KILL "$updater"
      fi
      killed=1 watch_deadline=$(( SECONDS + WATCH_GRACE_SECONDS ))
    fi
    sleep "$WATCH_POLL_SECONDS"
  done
  trap - INT TERM HUP PIPE
  exec {watch_pipe}>&-
  return "$rc"
}
