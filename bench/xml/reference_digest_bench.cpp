// The reference digests of a signature's validation over R referenced
// children of a root that carries D namespace declarations
// (Declared/D/R), beside a root of the same byte size whose declarations
// are plain attributes (Plain/D/R): the declarations in scope should cost
// about what their bytes cost, not once for every reference.
//
// Validate/D/R/1 is a whole validation of such a document signed with R
// references whose signature value verifies (every digest computed and
// matching); Validate/D/R/0 the same with a forged value, which ends
// before any digest.
//
//   build/bench/xml/xml_digest_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <pugixml.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "XmlCommon.h"
#include "xml/Canonicalizer.h"
#include "xml/XmlCrypto.h"
#include "xml/XmlSignValidator.h"
#include "ValidationStubs.h"

namespace {

using xmlsec::Bytes;

std::string document(bool declared, int64_t declarations, int64_t references)
{
    std::string text = "<r";
    for (int64_t i = 0; i < declarations; ++i) {
        const std::string n = std::to_string(i);
        text += declared ? " xmlns:p" + n + "=\"urn:" + n + "\"" : " a" + n + "______=\"urn:" + n + "\"";
    }
    text += '>';
    for (int64_t i = 0; i < references; ++i)
        text += "<c id=\"i" + std::to_string(i) + "\">text " + std::to_string(i) + "</c>";
    text += "</r>";
    return text;
}

void run(benchmark::State& state, bool declared)
{
    const std::string text = document(declared, state.range(0), state.range(1));
    std::vector<std::string> ids;
    for (int64_t i = 0; i < state.range(1); ++i)
        ids.push_back("i" + std::to_string(i));
    for (auto _ : state) {
        pugi::xml_document parsed;
        xmlsec::parseDocument(parsed, text);
        xmlsec::common::IdTargets targets = xmlsec::common::findByIds(parsed, ids);
        xmlsec::common::digestTargets(parsed, targets);
        benchmark::DoNotOptimize(targets);
    }
    state.counters["document_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

// The engine as the validator uses it, answering the signature value as
// told; every certificate passes.
class StubCrypto : public xmltest::ValidationCrypto {
public:
    explicit StubCrypto(bool verifies) : verifies_(verifies) {}
    bool verifyTextSign(const std::string&, const Bytes&, const Bytes&, const crypto::Algorithm&, const std::string&,
                        const std::string&) override
    {
        return verifies_;
    }

private:
    bool verifies_;
};

using xmltest::PassingVerifier;

// The base64 digest of each referenced child of the document.
std::vector<std::string> digestsOf(const std::string& text, int64_t references)
{
    pugi::xml_document parsed;
    xmlsec::parseDocument(parsed, text);
    std::vector<std::string> ids;
    for (int64_t i = 0; i < references; ++i)
        ids.push_back("i" + std::to_string(i));
    xmlsec::common::IdTargets targets = xmlsec::common::findByIds(parsed, ids);
    xmlsec::common::digestTargets(parsed, targets);
    std::vector<std::string> out;
    for (const std::string& id : ids)
        out.push_back(xmlsec::common::encodeBase64(*targets.at(id).digest));
    return out;
}

void Validate(benchmark::State& state)
{
    std::ifstream file(TALVEX_BENCH_CERTIFICATE, std::ios::binary);
    const xmlsec::Bytes certificate((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
    std::string signature = "<ds:Signature xmlns:ds=\"" + dsig +
                            "\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/"
                            "xml-exc-c14n#\"/><ds:SignatureMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:"
                            "algorithms:gostr34102012-gostr34112012-256\"/>";
    std::string text = document(true, state.range(0), state.range(1));
    const std::vector<std::string> digests = digestsOf(text, state.range(1));
    for (int64_t i = 0; i < state.range(1); ++i)
        signature += "<ds:Reference URI=\"#i" + std::to_string(i) +
                     "\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                     "<ds:Transform Algorithm=\"urn://smev-gov-ru/xmldsig/transform\"/></ds:Transforms>"
                     "<ds:DigestMethod Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/>"
                     "<ds:DigestValue>" + digests[static_cast<size_t>(i)] + "</ds:DigestValue></ds:Reference>";
    signature += "</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue><ds:KeyInfo><ds:X509Data>"
                 "<ds:X509Certificate>" +
                 xmlsec::common::encodeBase64(certificate) +
                 "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>";
    text.insert(text.size() - 4, signature);
    const xmlsec::XmlSignValidator validator(std::make_shared<StubCrypto>(state.range(2) != 0));
    PassingVerifier verifier;
    const auto params = hoardix::Json::parse<xmlsec::ValidateSignParams>("{\"signatureUri\": \"//ds:Signature\"}");
    for (auto _ : state) {
        if (validator.validate(text, params, verifier) != (state.range(2) != 0)) {
            state.SkipWithError("not the expected answer");
            return;
        }
    }
    state.counters["document_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

void Declared(benchmark::State& state) { run(state, true); }
void Plain(benchmark::State& state) { run(state, false); }

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({9999, 2000})->Args({9999, 200})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(Declared)->Apply(sizes);
BENCHMARK(Plain)->Apply(sizes);
BENCHMARK(Validate)->Args({9999, 2000, 0})->Args({9999, 2000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
