// The key and signature algorithm of a certificate request: a name with its OID.
#ifndef TALVEX_METASTORAGE_CSR_ALGORITHM_H
#define TALVEX_METASTORAGE_CSR_ALGORITHM_H

#include <string>

class CsrAlgorithm {
public:
    // "gostr34102012-gostr34112012-256".
    CsrAlgorithm();
    // std::out_of_range for a name without a signature-algorithm OID.
    explicit CsrAlgorithm(const std::string& name);

    std::string name;
    std::string oid;
};

#endif
