// Small DER surgery for crafted test inputs: split a certificate or CRL into
// its TBS elements, replace some, and put it back together.
#ifndef TALVEX_TEST_ASN_DER_H
#define TALVEX_TEST_ASN_DER_H

#include <cstdint>
#include <string>
#include <vector>

namespace dertest {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& relative);  // under tests/data
// One element: tag octet(s), length, value.
Bytes element(uint8_t tag, const Bytes& value);
// The elements that stand one after another in content.
std::vector<Bytes> split(const Bytes& content);
Bytes join(const std::vector<Bytes>& parts);
// Content octets of one element.
Bytes contentOf(const Bytes& element);
// The DER of an OBJECT IDENTIFIER given as dotted text.
Bytes oidDer(const std::string& dotted);

// A signed object (certificate or CRL) taken apart.
struct Signed {
    std::vector<Bytes> tbs;  // TBS elements in order
    Bytes algorithm;         // outer AlgorithmIdentifier element
    Bytes signature;         // outer BIT STRING element
    Bytes encode() const;
};
Signed open(const Bytes& der);

}  // namespace dertest

#endif
