// Hardware maintenance: the serial line test through a loop-back plug and the
// erasure of the NAND flash partitions.
#include "kestrun_bin.h"

int LibKestrunBin_UpsTest(void) { return -1; }

int LibKestrunBin_NandErase(void) { return 1; }
