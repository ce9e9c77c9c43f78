#pragma once

namespace Korvane::Platform
{
// A request from the system to end the process (POSIX: SIGTERM, as sent at
// logout or by a service manager). The handler only records the request; the
// program's own thread takes it with TakeTerminationRequest and ends in order.
// Windows delivers such requests as window messages instead, so there nothing
// is caught and no request is ever recorded.
void CatchTerminationRequests();

// True once for every request recorded since the last call.
bool TakeTerminationRequest();

// Counts a request to quit made another way (the window's close, the
// system's quit message). The first request of any kind ends the program in
// order, which may mean waiting for a running installer; the second one,
// signal or not, ends the process at once with exit code 0 (the installer
// goes on, nothing is started).
void CountQuitRequest();
}
