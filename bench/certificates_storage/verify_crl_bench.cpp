// One certificate verification (Verifier::verify_certificate of a leaf under
// its self-signed root) while "TrustedCA" holds the root's CRL of 1 000 or
// 200 000 entries, beside openssl's whole `verify -crl_check` process over the
// same files in the same run (OpensslVerify/N, wall time).
//
//   build/bench/certificates_storage/certificates_storage_verify_crl_bench
//
// The root, the leaf and both lists are made at the start with openssl and its
// GOST engine (tc26 256-bit set A) in a fresh folder under the temporary
// folder; the leaf is not on the lists. The program runs itself again with
// the test-only windows in LD_LIBRARY_PATH, which the engine's first start
// (a new key box) calls. peak_MB and resident_MB are the process's peak and
// present resident memory after the case, heap_MB the bytes that the C
// library's heap holds in use then, its mapped blocks included (the lists of
// the cases before it included): the step of heap_MB from one case to the
// next is what the larger list keeps.
#include <benchmark/benchmark.h>
#include <gostkern.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "Crypto/Engine.h"
#include "GlobalContext.h"
#include "Metastorage.h"
#include "Proxy.h"
#include "Verifier.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The fixture made by openssl: root.pem, root.key, leaf.pem, crl-<N>.crl.
const char* const makeScript = R"(set -eu
cd "$1"
ossl() { openssl "$@" -engine gost >>log.txt 2>&1; }
cat > ca.cnf <<'CNF'
[ca]
default_ca = CA
[CA]
dir = .
database = ./index.txt
new_certs_dir = .
serial = ./serial
crlnumber = ./crlnumber
policy = any
unique_subject = no
crl_extensions = crl_ext
default_md = md_gost12_256
[any]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[crl_ext]
authorityKeyIdentifier = keyid:always
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
: > index.txt; echo 1000 > serial; echo 01 > crlnumber
ossl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out root.key
ossl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out leaf.key
ossl req -new -key root.key -subj /CN=bench-root -out root.csr -config ca.cnf
ossl ca -batch -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem -startdate 200101000000Z \
  -enddate 491231000000Z -extensions ca_ext -notext
ossl req -new -key leaf.key -subj /CN=bench-leaf -out leaf.csr -config ca.cnf
ossl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in leaf.csr -out leaf.pem -startdate 200101000000Z \
  -enddate 491231000000Z -extensions leaf_ext -notext
cp index.txt index.base
for n in $2; do
  cp index.base index.txt
  # Revoked serials 0x10000000 + i, none of them the leaf's.
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
    printf "R\t491231000000Z\t240101000000Z\t%X\tunknown\t/CN=revoked-%d\n", 268435456 + i, i }' >> index.txt
  ossl ca -config ca.cnf -gencrl -cert root.pem -keyfile root.key -out crl-$n.crl -crl_lastupdate 200101000000Z \
    -crl_nextupdate 491231000000Z
done
)";

// The position of a size here is also the position of its verifier in Fixture::verifiers. The Arg
// values of both benchmarks must appear here: VerifyCert looks its size up with indexOf, and
// OpensslVerify opens the list file named after it.
const std::vector<int> sizes = {1000, 200000};

// Gives the whole file as bytes; a file that can't be opened gives an empty vector, not an error.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a program found through PATH and waits for it. Returns its exit status, 127 when it could
// not be started, or -1 when a signal ended it; only a failed fork throws.
int run(const std::vector<std::string>& arguments)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        std::vector<char*> argv;
        // execvp takes pointers to writable characters and the arguments are const, so the
        // pointers are taken from copies, which must stay alive until the call.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // The child's output and errors are dropped, so that they don't mix with the benchmark
        // report.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns the temporary folder and all that the benchmarks share: the leaf, the engine and one
// verifier for each list size. Building it is slow, so it is reached through fixture(), which
// makes it once.
class Fixture {
public:
    Fixture()
    {
        // mkdtemp writes the name it chose over the X's, so it needs a writable string, and root
        // is taken from that string only after the call.
        std::string pattern = (fs::temp_directory_path() / "talvex-crl-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::create_directories(root / "files");
        // The sizes joined by blanks, "1000 200000" here; the script's loop leaves $2 unquoted so
        // that the shell splits it again.
        std::string list;
        for (int n : sizes)
            list += (list.empty() ? "" : " ") + std::to_string(n);
        // With sh -c the first argument after the script is $0, hence the extra "sh": the folder
        // becomes $1 and the sizes $2. The script runs under set -eu, so a failing openssl command
        // ends it with a nonzero status.
        if (run({"sh", "-c", makeScript, "sh", (root / "files").string(), list}) != 0)
            throw std::runtime_error("openssl could not make the fixture: see " + (root / "files/log.txt").string());

        // The answers file and the variable that names its folder are in place before the engine
        // is set up.
        fs::create_directories(root / "windows");
        std::ofstream(root / "windows" / "answers") << "seed random\npin bench-prng-password\n";
        ::setenv("TALVEX_FAKE_WINDOWS", (root / "windows").c_str(), 1);
        globalContext()->noGui = false;
        CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 15);
        auto current = std::make_shared<Metastorage>(root / "current" / "requests", root / "current" / "certificates",
                                                     root / "current" / "crls", root / "current" / "keys", false);
        // The proxy gets a function that makes the engine, not an engine. The function keeps the
        // Fixture's this pointer for the paths under root, so the Fixture must not be copied or
        // moved.
        engine_ = std::make_shared<Proxy<crypto::Engine>>([this, current](const std::optional<std::any>&) {
            return std::make_shared<crypto::Engine>(root / "engine" / "keys", "default",
                                                    crypto::Engine::Metastorages{current},
                                                    [](const std::string&) {}, root / "engine" / "init", std::nullopt,
                                                    true, root / "stop_signal.txt");
        });
        leaf = readFile(root / "files" / "leaf.pem");
        // Each size gets its own "TrustedCA" storage with the same root certificate and its own
        // list, while "current" and the engine are shared. The cases therefore differ in the
        // length of the list alone.
        for (int n : sizes) {
            auto trusted = std::make_shared<Metastorage>(
                root / std::to_string(n) / "requests", root / std::to_string(n) / "certificates",
                root / std::to_string(n) / "crls", root / std::to_string(n) / "keys", false);
            const Bytes ca = readFile(root / "files" / "root.pem");
            // The names and key identifier stored beside the root are read from the certificate
            // itself, so they agree with the file openssl made.
            const x509cert::x509Certificate certificate(ca);
            CertificateMetadata metadata;
            metadata.usi = "root";
            metadata.subject_name = certificate.subject_name();
            metadata.issuer_name = certificate.issuer_name();
            metadata.subject_key_id = certificate.subject_key_id();
            trusted->certificates->set(hoardix::Usi("root"), hoardix::Item<CertificateMetadata>(ca, metadata));
            const Bytes crl = readFile(root / "files" / ("crl-" + std::to_string(n) + ".crl"));
            // The item holds both the raw bytes of the list and the object parsed from them.
            trusted->revokedLists->set(hoardix::Usi("list"),
                                       hoardix::Item<RevokedCertificatesList>(crl, RevokedCertificatesList(crl)));
            auto storages = std::make_shared<Storages>(std::vector<Storages::Entry>{{"current", current},
                                                                                   {"TrustedCA", trusted}});
            // Pushed in the order of sizes, which indexOf relies on. The configuration holds an
            // empty section, so no setting is given in it.
            verifiers.push_back(std::make_unique<Verifier>(std::make_shared<Config>("[Verifications]\n"), storages,
                                                           engine_, trusted->revokedLists));
        }
        // A list is kept between verifications only once its file is older
        // than the second it was written in.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // Removes the folder with the error-code form, because an exception must not leave a
    // destructor. When the constructor throws, this does not run, so the folder stays and log.txt
    // can still be read.
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path file(const std::string& name) const { return root / "files" / name; }

    fs::path root;
    Bytes leaf;
    std::vector<std::unique_ptr<Verifier>> verifiers;

private:
    std::shared_ptr<Proxy<crypto::Engine>> engine_;
};

// Made on the first call and kept until the program ends. Both benchmarks call it before their
// timed loops, so the set-up is not measured; after a failed construction the next call tries
// again.
Fixture& fixture()
{
    static Fixture made;
    return made;
}

// Turns a benchmark argument into a position in sizes: 200000 gives 1. A size without a list
// throws.
size_t indexOf(int64_t n)
{
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == n)
            return i;
    throw std::runtime_error("no list of that size");
}

// Linux gives ru_maxrss in kilobytes. It is the highest value since the process began and never
// falls, so a later case includes the peaks of the earlier ones; RUSAGE_SELF leaves out the
// openssl children.
long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident memory now, from /proc/self/statm.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // statm counts in pages, and its second number is the resident part: 25600 pages of 4096 bytes
    // give 100 MB.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Times verification inside this process against the list of state.range(0) entries, then reads
// the memory figures once after the loop, so that reading them costs the timing nothing.
void VerifyCert(benchmark::State& state)
{
    Fixture& made = fixture();
    const Verifier& verifier = *made.verifiers.at(indexOf(state.range(0)));
    // A result that converts to true means a refusal here. This first call checks the fixture and
    // also keeps work that is done only once out of the timed loop.
    if (verifier.verify_certificate(made.leaf)) {
        state.SkipWithError("the leaf does not verify");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(verifier.verify_certificate(made.leaf));
    state.counters["entries"] = static_cast<double>(state.range(0));
    state.counters["peak_MB"] = static_cast<double>(peakKilobytes()) / 1024.0;
    state.counters["resident_MB"] = residentMegabytes();
    // mallinfo2 counts in size_t; the older mallinfo uses int, which wraps for large heaps.
    const struct mallinfo2 heap = ::mallinfo2();
    state.counters["heap_MB"] = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
}

// Each iteration is a whole process: fork, program start, loading the GOST engine, reading the
// list and verifying. The figure therefore includes start-up costs that VerifyCert does not have.
void OpensslVerify(benchmark::State& state)
{
    Fixture& made = fixture();
    const std::vector<std::string> command = {
        "openssl", "verify", "-engine", "gost", "-crl_check", "-CAfile", made.file("root.pem").string(), "-CRLfile",
        made.file("crl-" + std::to_string(state.range(0)) + ".crl").string(), made.file("leaf.pem").string()};
    // One run before the timing makes sure that openssl accepts the leaf, so the loop does not
    // time a command that fails at once.
    if (run(command) != 0) {
        state.SkipWithError("openssl does not verify the leaf");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(run(command));
    state.counters["entries"] = static_cast<double>(state.range(0));
}

// UseRealTime matters most for OpensslVerify: its work is done in a child, whose processor time is
// not counted as this process's, so wall time must decide the number of iterations.
BENCHMARK(VerifyCert)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpensslVerify)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The engine's first start calls the test-only windows.
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    const std::string windows = FAKE_WINDOWS_DIR;
    // rfind from position 0 can match only at the start, so this asks whether the path begins with
    // the windows folder. After the restart it does, which keeps the program from starting itself
    // again and again.
    if (libraries == nullptr || std::string(libraries).rfind(windows, 0) != 0) {
        // An older path is kept behind the folder: "/opt/lib" becomes the folder, then
        // ":/opt/lib". With none, no colon is added, because the loader takes an empty entry as
        // the current folder. The loader reads the variable only at program start, hence the
        // execv; argv goes along before Initialize removes the options it knows.
        const std::string path = windows + (libraries != nullptr && *libraries != '\0' ? ":" + std::string(libraries) : "");
        ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        // execv returns only when it failed.
        std::perror("execv");
        return 1;
    }
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
