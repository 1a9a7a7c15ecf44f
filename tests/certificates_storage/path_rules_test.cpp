// Certificate paths decided by the verifier beside `openssl verify
// -x509_strict -crl_check_all`, row by row (PathRows.h), and every
// certificate of the machine's CA store read and refused for what it is.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathRows.h"
#include "VerifierHome.h"

namespace {

using namespace pathrows;

// Both tests reduce a decision to one string, so that a whole answer can be compared at once:
// "ok", or the verifier's cause, with a note in front for each object that did not parse.
class PathRulesTest : public storagetest::VerifierHome {
protected:
    // The verifier's answer with the CAs and lists that parse stored.
    std::string ours(const Signed& path)
    {
        auto storages = freshStorages();
        Metastorage& ca = *storages->get("TrustedCA");
        std::string unread;
        // A refused object is noted and the others are still stored, so the verifier decides with
        // what is left. If root and interList are refused, the answer starts with "unreadable
        // root; unreadable interList; ". The storing function is a parameter because certificates
        // and lists are stored differently.
        const auto store = [&](const std::string& label, const Bytes& bytes, auto put) {
            try {
                put(ca, label, bytes);
            } catch (const std::exception& error) {
                std::printf("  %s: %s\n", label.c_str(), error.what());
                unread += "unreadable " + label + "; ";
            }
        };
        // The order of these calls is the order of the notes in the answer, which the test
        // compares as a whole.
        store("root", path.root, storagetest::storeCertificate);
        store("inter", path.inter, storagetest::storeCertificate);
        store("rootList", path.rootList, storagetest::storeList);
        store("interList", path.interList, storagetest::storeList);
        try {
            // An empty optional means that the verifier found no cause to refuse.
            return unread + verifier(storages).verify_certificate(path.leaf).value_or("ok");
        } catch (const std::exception& error) {
            std::printf("  leaf: %s\n", error.what());
            return unread + "unreadable leaf";
        }
    }
};

TEST_F(PathRulesTest, AnswersBesideOpenssl)
{
    Pki pki;
    size_t agreeing = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The row's shape changes this local copy, so its changes do not reach the next row.
        Drafts drafts = pki.drafts();
        row.shape(drafts);
        const Signed path = pki.sign(drafts);
        // opensslAnswer is given no path, so the five files must be written before it is called.
        pki.writePem("root", path.root, "CERTIFICATE");
        pki.writePem("inter", path.inter, "CERTIFICATE");
        pki.writePem("leaf", path.leaf, "CERTIFICATE");
        pki.writePem("rootList", path.rootList, "X509 CRL");
        pki.writePem("interList", path.interList, "X509 CRL");
        const std::string openssl = pki.opensslAnswer();
        const std::string answer = ours(path);
        // Only the verdicts are compared, not the causes: two refusals agree whatever their texts,
        // and "unreadable inter; ok" counts as a refusal.
        const bool agree = (answer == "ok") == (openssl == "OK");
        agreeing += agree;
        std::printf("| %s | ours: %s | openssl: %s | %s |\n", row.name.c_str(), answer.c_str(), openssl.c_str(),
            agree ? "agree" : "apart");
        EXPECT_EQ(answer, row.ours);
        EXPECT_EQ(openssl, row.openssl);
        // An empty apart means that the verdicts must agree. A row that gives a reason fails too
        // once they do agree.
        EXPECT_EQ(agree, row.apart.empty()) << row.apart;
    }
    std::printf("rows where the verifier and openssl agree: %zu of %zu\n", agreeing, rows().size());
}

// Every certificate of the machine's CA store is read, and verified alone
// it is refused for what it is: a root of another key algorithm than GOST R
// 34.10 says so, any other has no trusted root here.
TEST_F(PathRulesTest, EveryCertificateOfTheMachineStore)
{
    const std::filesystem::path folder = "/etc/ssl/certs";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no " << folder;
    Verifier machineStore = verifier(freshStorages());
    size_t read = 0, otherAlgorithm = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // is_regular_file follows symbolic links, so a link to a certificate is read and a
        // dangling one is passed over.
        if (entry.path().extension() != ".pem" || !entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::optional<x509cert::x509Certificate> certificate;
        try {
            certificate.emplace(bytes);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused at parse: " << error.what();
            continue;
        }
        ++read;
        const bool gost = !key_algorithm_refusal(*certificate);
        const bool selfIssued = certificate->subject_name() == certificate->issuer_name();
        std::optional<std::string> answer;
        // After a throw the answer stays empty, and the comparison below fails as well.
        EXPECT_NO_THROW(answer = machineStore.verify_certificate(bytes));
        // Both conditions are needed: an RSA intermediate has another key algorithm but is not
        // self-issued, so noRoot is expected for it.
        if (!gost && selfIssued) {
            ++otherAlgorithm;
            EXPECT_EQ(answer, "chainInvalid:keyAlgorithmUnsupported");
        } else {
            EXPECT_EQ(answer, "chainInvalid:noRoot");
        }
    }
    std::printf(
        "certificates of %s read: %zu, roots of another key algorithm: %zu\n", folder.c_str(), read, otherAlgorithm);
    // Without this, a folder with no .pem file would pass with nothing checked.
    EXPECT_GT(read, 0u);
}

}  // namespace
