// Stand-in for the lazily filled holder until the service foundations land;
// the same interface. Removed when the real one is merged.
#ifndef TALVEX_PENDING_PROXY_H
#define TALVEX_PENDING_PROXY_H

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Holds one shared value that is produced on the first get() and handed out again afterwards.
template <class T>
class Proxy {
public:
    using Generator = std::function<std::shared_ptr<T>(const std::optional<std::any>&)>;

    class Error : public std::exception {
    public:
        const char* what() const noexcept override
        {
            return "Can not return value from unfilled proxy, and no function to generate default value was provided";
        }
    };

    Proxy() = default;
    explicit Proxy(Generator generator) : generator_(std::move(generator)) {}

    // The argument reaches the generator only when a value is produced; on a filled holder without
    // regenerate it is ignored.
    std::shared_ptr<T> get(std::optional<std::any> argument = std::nullopt, bool regenerate = false)
    {
        if (regenerate || !filled_) {
            if (!generator_)
                throw Error();
            // filled_ is set only after the generator returns, so one that throws leaves the
            // previous value and state as they were.
            value_ = (*generator_)(argument);
            filled_ = true;
        }
        return value_;
    }

    // Lets a caller ask without setting off the generator, as get() would.
    bool filled() const { return filled_; }

private:
    std::shared_ptr<T> value_;
    bool filled_ = false;
    std::optional<Generator> generator_;
};

#endif
