#include "CoreApiModule.h"

#include <easylogging++.h>

#include <map>
#include <stdexcept>

#include "Logging.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Json.h"
#include "selftest/Selftest.h"

namespace {

const std::string stopText = "Stopping because failed some selftests: ";

}  // namespace

SelftestResource::SelftestResource(std::shared_ptr<EngineHolder> holder,
                                   std::vector<std::shared_ptr<Metastorage>> storages, StopSignal stopSignal)
    : holder_(std::move(holder)), storages_(std::move(storages)), stopSignal_(std::move(stopSignal))
{
}

std::vector<std::string> SelftestResource::requestedNames(const std::string& body)
{
    // The longest list of known names is a few hundred bytes: a larger body
    // is refused before it is parsed.
    if (body.size() > maxBodySize)
        throw std::invalid_argument("Self-test request of " + std::to_string(body.size()) +
                                    " bytes, longer than " + std::to_string(maxBodySize) + " bytes");
    const std::any tree = hoardix::Json::parse(body);
    if (tree.type() != typeid(hoardix::Json::List))
        throw hoardix::Json::CastError("selftest names", tree);
    const auto& elements = std::any_cast<const hoardix::Json::List&>(tree);
    if (elements.size() > crypto::selftest::names.size())
        throw std::invalid_argument("Self-test list of " + std::to_string(elements.size()) +
                                    " names, more than the " + std::to_string(crypto::selftest::names.size()) +
                                    " known tests");
    std::vector<std::string> names;
    for (const std::any& element : elements) {
        const std::string name = std::any_cast<const hoardix::Json::String&>(element).text;
        if (name == "all") {
            names.insert(names.end(), crypto::selftest::names.begin(), crypto::selftest::names.end());
            continue;
        }
        // exceptions::NotSupported for a name that no test has.
        crypto::selftest::Test(nullptr, {}).byName(name);
        names.push_back(name);
    }
    return names;
}

std::shared_ptr<httpserver::http_response> SelftestResource::render_POST(const httpserver::http_request& request)
{
    // A request that names no valid tests is the client's error: it is
    // answered and stops nothing.
    std::vector<std::string> names;
    try {
        names = requestedNames(std::string(request.get_content()));
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }

    try {
        hoardix::Json::List results;
        bool passed = true;
        // Each test runs once; a name given again is answered with that run's result.
        std::map<std::string, bool> ran;
        for (const std::string& name : names) {
            auto found = ran.find(name);
            if (found == ran.end()) {
                const crypto::Engine* engine = holder_->filled() ? holder_->get().get() : nullptr;
                const crypto::selftest::Test factory(engine, {storages_.begin(), storages_.end()});
                found = ran.emplace(name, !factory.byName(name)->run().has_value()).first;
            }
            passed = passed && found->second;
            results.push_back(
                hoardix::Json::Dict{{"mode", hoardix::Json::String{name, {}}}, {"result", found->second}});
        }
        if (!passed && holder_->filled()) {
            // The lines of the failed tests explain the stop, whoever asked.
            const logging::ReasonLines reasons;
            stopSignal_.write(stopText + hoardix::Json::encodeList(results));
        }
        return jsonResponse(results, 200);
    } catch (const std::exception& error) {
        // A test that throws instead of reporting is a failed self-test.
        const logging::ReasonLines reasons;
        const exceptions::Application failure(error);
        stopSignal_.write(stopText + failure.what());
        return failure.response();
    }
}
