// Adding one certificate record to a certificate store that holds 100, 1 000
// or 10 000 already: the cost of an add must not grow with the folder.
//
//   build/bench/storage/storage_add_certificate_bench
//
// The store is the integrity-protected certificate store of a storage (a
// data file and its GOST digest per record, written through the safe-file
// routines) in a fresh folder under the temporary folder; the records that
// fill it first are plain files of the same names and sizes. The adds
// measured include the store's first write into the folder. Times are wall
// times (the syncs wait for the disk, which processor time does not show);
// "fsyncs" is the number of fsync and fdatasync calls per add, counted by
// wrappers of this program around the C library's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "CertificateMetadata.h"
#include "GOSTIntegrityStorage.h"
#include "hoardix/Json.h"
#include "hoardix/Storage.h"

namespace {

std::atomic<unsigned long> syncCalls{0};

}  // namespace

// Every sync of the process passes here: counted, then the C library's.
extern "C" int fsync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++syncCalls;
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    ++syncCalls;
    return real(fd);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using CertificateItem = hoardix::Item<CertificateMetadata>;

Bytes certificateBytes()
{
    std::ifstream in(fs::path(TALVEX_TEST_DATA) / "asn" / "ee256.der", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

CertificateMetadata metadataOf(const std::string& usi)
{
    return CertificateMetadata(hoardix::Json::parse(
        "{\"usi\":\"" + usi + "\",\"created\":\"2024-05-01T10:20:30Z\",\"public_key\":\"BAUG\","
        "\"secret_key_usi\":\"" + usi + "\",\"issuer_name\":\"CN=Ca;\",\"subject_name\":\"CN=Leaf;\"}"));
}

std::string usiOf(size_t number)
{
    std::string text = std::to_string(number);
    return "C" + std::string(12 - text.size(), '0') + text;
}

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "talvex-add-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void AddCertificate(benchmark::State& state)
{
    const size_t stored = static_cast<size_t>(state.range(0));
    const Bytes certificate = certificateBytes();
    // One record written by a store elsewhere gives the files' sizes.
    std::string data;
    {
        Folder scratch;
        makeGOSTIntegrityStorage<CertificateItem>(scratch.path, ".json", false)
            ->set(hoardix::Usi(usiOf(0)), CertificateItem(certificate, metadataOf(usiOf(0))));
        std::ifstream in(scratch.path / (usiOf(0) + ".json"), std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    Folder folder;
    const std::string digest(32, '\x5a');
    for (size_t i = 0; i < stored; ++i) {
        std::ofstream(folder.path / (usiOf(i) + ".json"), std::ios::binary) << data;
        std::ofstream(folder.path / (usiOf(i) + ".json.digest"), std::ios::binary) << digest;
    }
    auto store = makeGOSTIntegrityStorage<CertificateItem>(folder.path, ".json", false);
    size_t next = stored;
    const unsigned long syncsBefore = syncCalls;
    for (auto _ : state) {
        const std::string usi = usiOf(next++);
        store->set(hoardix::Usi(usi), CertificateItem(certificate, metadataOf(usi)));
    }
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["fsyncs"] =
        static_cast<double>(syncCalls - syncsBefore) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

BENCHMARK(AddCertificate)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
