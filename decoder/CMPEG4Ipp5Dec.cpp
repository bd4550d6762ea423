// STUB: replaced by the owner of this file.
#include "CMPEG4Ipp5Dec.h"

int CMPEG4Ipp5Dec::Create(void**) { return 0; }
int CMPEG4Ipp5Dec::Delete(void**) { return 0; }
CMPEG4Ipp5Dec::CMPEG4Ipp5Dec() : intraReferenceMode(1), firstCallDone(0), state(nullptr) {}
CMPEG4Ipp5Dec::~CMPEG4Ipp5Dec() {}
CMPEG4Ipp5Dec& CMPEG4Ipp5Dec::operator=(const CMPEG4Ipp5Dec&) { return *this; }
int CMPEG4Ipp5Dec::GetRes(unsigned char*, unsigned long, unsigned short*, unsigned short*) { return 0; }
int CMPEG4Ipp5Dec::FirstDecoder(unsigned char*, unsigned long) { return 0; }
int CMPEG4Ipp5Dec::GetFrame(unsigned char*, unsigned long) { return 0; }
int CMPEG4Ipp5Dec::QEL_Decoder(_COLOR_SPACE, unsigned char*, unsigned long, unsigned char*, unsigned short*,
                               unsigned short*, unsigned char) { return 0; }
void CMPEG4Ipp5Dec::SetIntraReferenceMode(unsigned char mode) { intraReferenceMode = mode; }
