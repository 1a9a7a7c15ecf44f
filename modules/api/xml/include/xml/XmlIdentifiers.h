// Algorithm and namespace identifiers written into and required of XML
// signatures and encrypted documents.
#ifndef TALVEX_XML_IDENTIFIERS_H
#define TALVEX_XML_IDENTIFIERS_H

namespace xmlsec::ids {

// W3C XML Signature Syntax and Processing.
inline constexpr const char* dsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
// W3C Exclusive XML Canonicalization 1.0 (without comments).
inline constexpr const char* excC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
// The SMEV transform.
inline constexpr const char* smevTransform = "urn://smev-gov-ru/xmldsig/transform";
// GOST R 34.10-2012 (256-bit) with GOST R 34.11-2012-256.
inline constexpr const char* gostSignature = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256";
// GOST R 34.11-2012-256.
inline constexpr const char* gostDigest = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256";
// GOST R 34.10-2012 (256-bit) key transport.
inline constexpr const char* gostTransport = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:transport-gost2012-256";

}  // namespace xmlsec::ids

#endif
