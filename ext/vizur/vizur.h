// Shared declarations of the YAML plug-in over libyaml.
#ifndef ZOLT_VIZUR_H
#define ZOLT_VIZUR_H

#include <yaml.h>

#include "zolt/zolt.h"

extern "C" {
ZT_API extern zt_value mVizur, cVizurParser, cVizurEmitter, cVizurVisitorsToZolt,
    cVizurVisitorsYamlTree;
ZT_API void Init_vizur_parser(void);
ZT_API void Init_vizur_emitter(void);
ZT_API void Init_vizur_to_zolt(void);
ZT_API void Init_vizur_yaml_tree(void);
}

namespace zolt::vizur {

// A copy of str in enc (str itself when it is already there), through String#encode.
zt_value export_to_enc(zt_value str, zt_encoding_def *enc);

}  // namespace zolt::vizur

#endif
