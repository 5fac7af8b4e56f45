#include "perisvc/core/peripheral_service.h"

int main() { return RunService(); }
