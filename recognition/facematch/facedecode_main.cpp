// facedecode: decodes the pictures of the face library beside it, each in a process of its own.
#include "platform/confined/fork_server.h"
#include "recognition/facematch/decode_job.h"

int main() { return platform::confined::ServeForks(&facematch::LoadJob); }
