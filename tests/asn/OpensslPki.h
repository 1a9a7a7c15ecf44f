// A CA, a leaf of serial 5 and an empty list made by openssl with its GOST
// engine in a scratch folder, and crafted copies of them signed again with
// the CA's key, so that openssl's answer to a copy is about the element
// that was changed.
#ifndef TALVEX_TEST_ASN_OPENSSLPKI_H
#define TALVEX_TEST_ASN_OPENSSLPKI_H

#include "Der.h"
#include "OpensslTool.h"

#include <botan/pem.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dertest {

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Extension SEQUENCE { OID, [critical TRUE,] OCTET STRING value }.
inline Bytes extension(const std::string& oid, bool critical, const Bytes& value) {
    Bytes content = oidDer(oid);
    if (critical) content.insert(content.end(), {0x01, 0x01, 0xff});
    const Bytes octets = element(0x04, value);
    content.insert(content.end(), octets.begin(), octets.end());
    return element(0x30, content);
}

// A revokedCertificates entry of the serial INTEGER element, revoked on 2026-03-01.
inline Bytes entry(const Bytes& serial, const std::vector<Bytes>& extensions = {}) {
    std::vector<Bytes> fields = {serial, element(0x17, text("260301000000Z"))};
    if (!extensions.empty()) fields.push_back(element(0x30, join(extensions)));
    return element(0x30, join(fields));
}

// certificateIssuer GeneralNames { directoryName } of the given name DER.
inline Bytes certificateIssuer(const Bytes& name, bool critical) {
    return extension("2.5.29.29", critical, element(0x30, element(0xa4, name)));
}

// TBS element positions of what openssl writes here.
namespace fields {
enum CertificateField { kVersion, kSerial, kAlgorithm, kIssuer, kValidity, kSubject, kKey, kExtensions };
enum CrlField { kCrlVersion, kCrlAlgorithm, kCrlIssuer, kThisUpdate, kNextUpdate, kCrlExtensions };
}  // namespace fields
using namespace fields;

class Pki {
public:
    Pki() {
        run("req -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key -out ca.pem -subj "
            "'/CN=Rules CA/O=Talvex Test' -days 30 -addext basicConstraints=critical,CA:TRUE -addext "
            "keyUsage=critical,keyCertSign,cRLSign");
        run("req -new -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout leaf.key -out leaf.csr -subj "
            "'/CN=Rules Leaf/O=Talvex Test'");
        std::ofstream(ws.path("leaf.cnf")) << "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n";
        run("x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 5 -days 10 -md_gost12_256 "
            "-extfile leaf.cnf -extensions leaf -outform DER -out leaf.der");
        std::ofstream(ws.path("ca.cnf")) << "[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\ncrlnumber = "
                                            "crlnumber\ndefault_md = md_gost12_256\ndefault_crl_days = 10\n";
        std::ofstream(ws.path("index.txt")).flush();
        std::ofstream(ws.path("crlnumber")) << "01\n";
        run("ca -config ca.cnf -gencrl -cert ca.pem -keyfile ca.key -out crl.pem");
        run("crl -in crl.pem -outform DER -out crl.der");
        leaf = dertest::open(ws.read("leaf.der"));
        list = dertest::open(ws.read("crl.der"));
    }

    // The object with its TBS signed again by the CA.
    Bytes signedAgain(dertest::Signed object) const {
        ws.write("tbs.der", element(0x30, join(object.tbs)));
        run("dgst -md_gost12_256 -sign ca.key -out tbs.sig tbs.der");
        Bytes bits{0x00};
        const Bytes signature = ws.read("tbs.sig");
        bits.insert(bits.end(), signature.begin(), signature.end());
        object.signature = element(0x03, bits);
        return object.encode();
    }

    // openssl's answer to the leaf (or list) `der`: its exit status is 0
    // when it reads the object and verifies it under the CA (with `list`,
    // the leaf is checked against it); the output in *out.
    bool opensslCertificate(const Bytes& der, std::string* out) const {
        write("row.pem", der, "CERTIFICATE");
        std::string shown;
        const bool read = ws.openssl("x509 -in '" + ws.path("row.pem") + "' -noout -serial -enddate", &shown) == 0;
        std::string verified;
        const bool ok =
            read && ws.openssl("verify -CAfile '" + ws.path("ca.pem") + "' '" + ws.path("row.pem") + "'", &verified) == 0;
        *out = shown + verified;
        return ok;
    }

    bool opensslList(const Bytes& crl, const Bytes& certificate, std::string* out) const {
        write("list.pem", crl, "X509 CRL");
        write("row.pem", certificate, "CERTIFICATE");
        std::string shown;
        const bool read = ws.openssl("crl -in '" + ws.path("list.pem") + "' -noout -text", &shown) == 0;
        std::string verified;
        const bool ok = read && ws.openssl("verify -crl_check -CAfile '" + ws.path("ca.pem") + "' -CRLfile '" +
                                               ws.path("list.pem") + "' '" + ws.path("row.pem") + "'",
                                           &verified) == 0;
        *out = shown + verified;
        return ok;
    }

    testsupport::OpensslTool ws;
    dertest::Signed leaf, list;

private:
    // openssl in the scratch folder.
    void run(const std::string& args) const {
        std::string out;
        ASSERT_EQ(ws.openssl("version >/dev/null && cd '" + ws.path("") + "' && OPENSSL_CONF='" + ws.path("gost.cnf") +
                                 "' openssl " + args,
                             &out),
                  0)
            << args << "\n"
            << out;
    }
    void write(const std::string& name, const Bytes& der, const std::string& label) const {
        std::ofstream(ws.path(name)) << Botan::PEM_Code::encode(der, label);
    }
};

// The list with these entries (before its extensions) and the element at
// `field` replaced when given.
inline Bytes listWith(const Pki& pki, const std::vector<Bytes>& entries, int field = -1, const Bytes& replacement = {}) {
    Signed list = pki.list;
    if (field >= 0) list.tbs.at(static_cast<size_t>(field)) = replacement;
    if (!entries.empty()) list.tbs.insert(list.tbs.begin() + fields::kCrlExtensions, element(0x30, join(entries)));
    return pki.signedAgain(list);
}

inline Bytes leafWith(const Pki& pki, int field, const Bytes& replacement) {
    Signed leaf = pki.leaf;
    leaf.tbs.at(static_cast<size_t>(field)) = replacement;
    return pki.signedAgain(leaf);
}

inline std::string pem(const Bytes& der, const std::string& label) { return Botan::PEM_Code::encode(der, label); }

}  // namespace dertest

#endif
