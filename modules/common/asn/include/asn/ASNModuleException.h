// The one error type of the certificate, CRL, request and CMS code.
#ifndef TALVEX_ASN_ASNMODULEEXCEPTION_H
#define TALVEX_ASN_ASNMODULEEXCEPTION_H

#include <exception>
#include <string>

class ASNModuleException : public std::exception {
public:
    explicit ASNModuleException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#endif
