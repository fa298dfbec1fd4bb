// Shared declarations of the message units: PKCS#12 containers, PKCS#7 messages, OCSP
// and engines.
#ifndef ZOLT_EXT_OPENSSL_PKCS_H
#define ZOLT_EXT_OPENSSL_PKCS_H

#include "x509.h"

extern zt_value cPKCS12, ePKCS12Error, cPKCS7, ePKCS7Error, mOCSP, eOCSPError, cEngine,
    eEngineError;

void Init_ossl_engine();
void Init_ossl_ocsp();
void Init_ossl_pkcs12();
void Init_ossl_pkcs7();

#endif
