// Known-answer self-tests: the hook through which tests corrupt one answer.
#ifndef GOSTKERN_KERNEL_SELFTEST_H
#define GOSTKERN_KERNEL_SELFTEST_H

#include "../Types.h"

namespace gostkern_internal {

// The known answers of the self-tests.
enum SelftestAnswer {
    SelftestAnswerNone,
    SelftestAnswerCfbEncrypt,
    SelftestAnswerCfbDecrypt,
    SelftestAnswerCtrEncrypt,
    SelftestAnswerCtrDecrypt,
    SelftestAnswerCtrAcpkmEncrypt,
    SelftestAnswerCtrAcpkmDecrypt,
    SelftestAnswerOmacAcpkm,
    SelftestAnswerKExp15,
    SelftestAnswerKImp15,
    SelftestAnswerGost94,
    SelftestAnswerStreebog,
    SelftestAnswerHmac,
    SelftestAnswerPbkdf2,
    SelftestAnswerKdfTree,
    SelftestAnswerSign,
    SelftestAnswerVerify,
    SelftestAnswerVko
};

// Test use only: the given answer is compared with one byte changed
// (SelftestAnswerNone restores the published values).
void SetSelftestFault(SelftestAnswer answer);

}  // namespace gostkern_internal

#endif
