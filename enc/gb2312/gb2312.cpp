// GB2312: the EUC-KR byte rules under a second name.
#include "zolt/encoding.h"

extern "C" ZT_API void Init_gb2312(void) { zt_enc_register("GB2312", zt_enc_find("EUC-KR")); }
