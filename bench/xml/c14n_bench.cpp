// canonicalize and the SMEV transform of its result over a root element with
// D namespace declarations and C empty children (Declared/D/C), beside a root
// of the same byte size whose declarations are plain attributes (Plain/D/C),
// and a root whose attributes use every declared prefix (Used/D/C), so that
// the declarations reach the transform.
//
//   build/bench/xml/xml_c14n_bench
//
// document_MB is the document's size; peak_MB the most heap bytes held at
// once during one iteration (operator new and pugixml's allocations counted),
// and peak_ratio that peak over the document's size.
//
// Route/M is what a reference costs the XML routes: a document of M MiB of
// empty children parsed as posted documents are (parseDocument), its root
// canonicalised and transformed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <pugixml.hpp>

#include "xml/Canonicalizer.h"
#include "xml/SmevTransform.h"

namespace {

std::atomic<size_t> current{0};
std::atomic<size_t> peak{0};

// Each block carries its size in front, aligned as new must align.
constexpr size_t header = alignof(std::max_align_t);

void* counted(size_t size)
{
    char* block = static_cast<char*>(std::malloc(size + header));
    if (!block)
        return nullptr;
    *reinterpret_cast<size_t*>(block) = size;
    const size_t now = current.fetch_add(size) + size;
    size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block + header;
}

void release(void* pointer)
{
    if (!pointer)
        return;
    char* block = static_cast<char*>(pointer) - header;
    current.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

// The document's size, the most heap bytes one iteration held and their ratio.
void reportMemory(benchmark::State& state, size_t documentSize, size_t most)
{
    state.counters["document_MB"] = static_cast<double>(documentSize) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = static_cast<double>(most) / (1024.0 * 1024.0);
    state.counters["peak_ratio"] = static_cast<double>(most) / static_cast<double>(documentSize);
}

enum class Kind { Declared, Plain, Used };

std::string document(Kind kind, int64_t declarations, int64_t children)
{
    std::string text = "<r";
    for (int64_t i = 0; i < declarations; ++i) {
        const std::string n = std::to_string(i);
        if (kind == Kind::Plain)
            text += " a" + n + "______=\"urn:" + n + "\"";
        else
            text += " xmlns:p" + n + "=\"urn:" + n + "\"";
        if (kind == Kind::Used)
            text += " p" + n + ":a=\"\"";
    }
    text += '>';
    for (int64_t i = 0; i < children; ++i)
        text += "<c/>";
    text += "</r>";
    return text;
}

void run(benchmark::State& state, Kind kind)
{
    const std::string text = document(kind, state.range(0), state.range(1));
    size_t most = 0;
    for (auto _ : state) {
        const size_t base = current.load();
        peak.store(base);
        const std::string canonical = xmlsec::canonicalize(text);
        if (canonical.empty()) {
            state.SkipWithError("not canonicalised");
            return;
        }
        benchmark::DoNotOptimize(xmlsec::SmevTransform().apply(canonical));
        most = std::max(most, peak.load() - base);
    }
    reportMemory(state, text.size(), most);
}

void Route(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) * 1024 * 1024;
    std::string text = "<r>";
    while (text.size() + 4 + 4 <= size)
        text += "<c/>";
    text += "</r>";
    size_t most = 0;
    for (auto _ : state) {
        const size_t base = current.load();
        peak.store(base);
        pugi::xml_document document;
        xmlsec::parseDocument(document, text);
        const std::string canonical = xmlsec::canonicalizeNode(document.document_element());
        benchmark::DoNotOptimize(xmlsec::SmevTransform().apply(canonical));
        most = std::max(most, peak.load() - base);
    }
    reportMemory(state, text.size(), most);
}

void Declared(benchmark::State& state) { run(state, Kind::Declared); }
void Plain(benchmark::State& state) { run(state, Kind::Plain); }
void Used(benchmark::State& state) { run(state, Kind::Used); }

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({2000, 100000})->Args({4000, 200000})->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(Declared)->Apply(sizes);
BENCHMARK(Plain)->Apply(sizes);
BENCHMARK(Used)->Apply(sizes);
BENCHMARK(Route)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

void* operator new(size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }

int main(int argc, char** argv)
{
    pugi::set_memory_management_functions(counted, release);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
