/* Compiles the public header as C and calls through it once. */
#include "mqxReduce.h"

#include <stdio.h>

int main(void) {
  int32_t (MQX_CALL *version)(void) = mqxVersion;
  mqxChar16 path[1] = {0};
  (void)path;
  if (version() != MQX_VERSION) {
    fprintf(stderr, "mqxVersion() = %d, header says %d\n", (int)version(), MQX_VERSION);
    return 1;
  }
  return 0;
}
