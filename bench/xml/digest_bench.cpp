// The reference digests of a signature's validation over R referenced
// children of a root that carries D namespace declarations
// (Declared/D/R), beside a root of the same byte size whose declarations
// are plain attributes (Plain/D/R): the declarations in scope should cost
// about what their bytes cost, not once for every reference.
//
//   build/bench/xml/xml_digest_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "XmlCommon.h"
#include "xml/Canonicalizer.h"

namespace {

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

void Declared(benchmark::State& state) { run(state, true); }
void Plain(benchmark::State& state) { run(state, false); }

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({9999, 2000})->Args({9999, 200})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(Declared)->Apply(sizes);
BENCHMARK(Plain)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
