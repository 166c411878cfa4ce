// WriteFileReplacing for builds without a file system (the WebAssembly
// modules for browsers): there is nowhere to write, so every save fails and
// VRAMSaveFileBMPW returns 0; mqxEncodeBMP gives the file's bytes instead.
#if defined(MQX_NO_FILE_SYSTEM)

#include "bitmap/file_replace.h"

namespace mqx {

bool WriteFileReplacing(const mqxChar16*, const FilePart*, int) { return false; }

}  // namespace mqx

#endif
