// Records of the encodings the core defines itself.
#pragma once

#include "zolt/encoding.h"

namespace zt::enc {
extern zt_encoding_def ascii8bit_def, utf8_def, usascii_def;
}
