// lullstop: ends every running copy of the updater. No arguments, no output;
// the exit code is 0 whatever happened.
#include "tools/lullstop/updater_stopper.h"

int main() {
  lullstop::StopUpdater();
  return 0;
}
