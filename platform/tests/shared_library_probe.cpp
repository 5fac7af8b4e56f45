// A small library that the shared-library tests load, bind and free.
extern "C" __attribute__((visibility("default"))) int probe_answer(int x) { return x * 2 + 1; }
