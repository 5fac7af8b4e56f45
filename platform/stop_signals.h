#pragma once
// The stop requests of the operating system (a terminate or interrupt
// signal) for programs that run until told to stop.

namespace platform {

// From now on a terminate or interrupt signal calls onStop with its number
// (onStop runs as a signal handler: it may only set a flag), and a write to a
// closed connection returns an error instead of ending the process.
void CatchStopSignals(void (*onStop)(int));

}  // namespace platform
