// Path templates: %name% placeholders for the profile folder, the machine's
// common data folder of the product, the account name and environment variables.
#ifndef TALVEX_SERVER_UTILS_TEMPLATES_H
#define TALVEX_SERVER_UTILS_TEMPLATES_H

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

namespace templates {

namespace variables {

class Variable {
public:
    class KeyError : public std::exception {
    public:
        explicit KeyError(const std::string& name);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    explicit Variable(std::string name) : name_(std::move(name)) {}
    virtual ~Variable() = default;
    // Computed anew on every call.
    virtual std::string value() const = 0;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The machine's common data folder with "Talvex" appended.
class CommonAppData : public Variable {
public:
    explicit CommonAppData(const std::string& name) : Variable(name) {}
    std::string value() const override;
};

// The profile folder of the account that runs the process.
class CurrentUserDirectory : public Variable {
public:
    explicit CurrentUserDirectory(const std::string& name) : Variable(name) {}
    std::string value() const override;
};

// The name of the account that runs the process.
class CurrentUserName : public Variable {
public:
    class Error : public std::exception {
    public:
        Error(const std::string& action, const std::string& function, const std::string& code);
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    explicit CurrentUserName(const std::string& name = "") : Variable(name) {}
    std::string value() const override;
};

// The environment variable `name`; KeyError when it is not set.
class Environment : public Variable {
public:
    explicit Environment(const std::string& name) : Variable(name) {}
    std::string value() const override;
};

// "home", "common" and "username".
const std::unordered_map<std::string, std::shared_ptr<Variable>>& registry();
// The registry's variable for the lower-cased name, else a new Environment variable.
std::shared_ptr<Variable> lookup(const std::string& name);

}  // namespace variables

// The text with every %name% replaced by its variable's value; "%%" gives
// nothing and an unclosed placeholder is dropped.
std::string expand(const std::string& text);

}  // namespace templates

#endif
