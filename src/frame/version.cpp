// mqxVersion: the interface version the host checks before anything else.
#include "mqxReduce.h"

extern "C" MQX_API int32_t MQX_CALL mqxVersion(void) { return MQX_VERSION; }
