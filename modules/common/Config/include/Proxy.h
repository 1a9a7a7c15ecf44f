// The lazily filled holder shared by every resource: empty until a generation
// succeeds, then holding its result; each regeneration replaces the value.
// Used on one thread at a time; no lock.
#ifndef TALVEX_CONFIG_PROXY_H
#define TALVEX_CONFIG_PROXY_H

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

    // Never filled: the holders of the commands.
    Proxy() = default;
    explicit Proxy(Generator generator) : generator_(std::move(generator)) {}

    // Generates when asked to or when not filled yet (Error without a
    // generator); a generation that throws leaves value and flag as they were.
    std::shared_ptr<T> get(std::optional<std::any> argument = std::nullopt, bool regenerate = false)
    {
        if (regenerate || !filled_) {
            if (!generator_)
                throw Error();
            std::shared_ptr<T> made = (*generator_)(argument);
            value_ = std::move(made);
            filled_ = true;
        }
        return value_;
    }

    bool filled() const { return filled_; }

private:
    std::shared_ptr<T> value_;
    bool filled_ = false;
    std::optional<Generator> generator_;
};

#endif
