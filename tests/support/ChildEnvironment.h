// The environment a test hands to a child it starts with execve: the
// inherited one without some variables, plus the case's own.
#ifndef TALVEX_TESTS_CHILD_ENVIRONMENT_H
#define TALVEX_TESTS_CHILD_ENVIRONMENT_H

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The inherited environment without the variables named in `dropped`, then
// `extra` ("NAME=value" each).
inline std::vector<std::string> environmentWithout(const std::vector<std::string>& dropped,
                                                   const std::vector<std::string>& extra)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::find(dropped.begin(), dropped.end(), entry.substr(0, entry.find('='))) == dropped.end())
            variables.push_back(entry);
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// execve's null-ended array over `variables`, valid while they live.
inline std::vector<char*> environmentBlock(std::vector<std::string>& variables)
{
    std::vector<char*> block;
    for (std::string& variable : variables)
        block.push_back(variable.data());
    block.push_back(nullptr);
    return block;
}

}  // namespace testsupport

#endif
