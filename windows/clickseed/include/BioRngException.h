// Exception of the clickseed library; it crosses the library boundary, so
// the library and its callers share this one definition.
#ifndef TALVEX_BIORNG_EXCEPTION_H
#define TALVEX_BIORNG_EXCEPTION_H

#include <exception>
#include <string>

class __attribute__((visibility("default"))) BioRngException : public std::exception {
public:
    explicit BioRngException(std::string message);
    BioRngException(const BioRngException&) = default;
    BioRngException& operator=(const BioRngException&) = default;
    ~BioRngException() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

#endif
