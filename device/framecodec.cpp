// placeholder: replaced by the codec's implementation
#include "framecodec.h"
