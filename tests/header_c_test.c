/* Compiles the public header as C and calls through it once. */
#include "mqxReduce.h"

#include <stdio.h>

/* The export's type as the header declares it, calling convention included. */
typedef int32_t(MQX_CALL *VersionFn)(void);

int main(void) {
  VersionFn version = mqxVersion;
  mqxChar16 path[1] = {0};
  (void)path;
  if (version() != MQX_VERSION) {
    fprintf(stderr, "mqxVersion() = %d, header says %d\n", (int)version(), MQX_VERSION);
    return 1;
  }
  return 0;
}
