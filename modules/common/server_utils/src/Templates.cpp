/*
 * Replaces %name% placeholders in a text by values worked out at that moment. expand cuts out a
 * name and asks lookup for its variable: a few fixed names come from a shared registry, the others
 * from the environment. A value is appended as it stands, so a % inside it opens no further
 * placeholder. What a variable throws passes through expand.
 */
#include "Templates.h"

#include <cstdlib>

#include "Utils.h"
#include "platform/Platform.h"

namespace templates {

namespace variables {

Variable::KeyError::KeyError(const std::string& name) : message_("No variable with name `" + name + "`") {}

CurrentUserName::Error::Error(const std::string& action, const std::string& function, const std::string& code)
    : message_("Error [" + code + "] while " + action + " using `" + function + "`")
{
}

std::string CommonAppData::value() const
{
    return (platform::commonDataFolder() / "Talvex").string();
}

std::string CurrentUserDirectory::value() const
{
    return platform::homeFolder();
}

std::string CurrentUserName::value() const
{
    try {
        return platform::userName();
    } catch (const platform::Error& error) {
        throw Error("getting current user name", error.function(), std::to_string(error.code()));
    }
}

std::string Environment::value() const
{
    // A variable set to nothing gives an empty string; an unset one throws.
    const char* text = std::getenv(name().c_str());
    if (text == nullptr)
        throw KeyError(name());
    return text;
}

const std::unordered_map<std::string, std::shared_ptr<Variable>>& registry()
{
    static const std::unordered_map<std::string, std::shared_ptr<Variable>> variables = {
        {"home", std::make_shared<CurrentUserDirectory>("home")},
        {"common", std::make_shared<CommonAppData>("common")},
        {"username", std::make_shared<CurrentUserName>("username")},
    };
    return variables;
}

std::shared_ptr<Variable> lookup(const std::string& name)
{
    const auto& known = registry();
    auto found = known.find(toLowerCase(name));
    if (found != known.end())
        return found->second;
    // The name keeps its case, as environment names are case-sensitive: %HOME% finds the
    // registry's "home", while %Path% and %PATH% ask for two variables.
    return std::make_shared<Environment>(name);
}

}  // namespace variables

std::string expand(const std::string& text)
{
    std::string result;
    bool inside = false;
    size_t nameStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!inside)
                result += text[i];
        } else if (!inside) {
            inside = true;
            nameStart = i + 1;
        } else {
            // In "a%home%b" nameStart is 2 and i is 6, so four characters are taken; in "%%" both
            // are 1.
            if (i > nameStart)
                result += variables::lookup(text.substr(nameStart, i - nameStart))->value();
            inside = false;
        }
    }
    return result;
}

}  // namespace templates
