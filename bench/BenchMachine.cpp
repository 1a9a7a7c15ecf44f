// Every benchmark report names its machine: the CPU model and which of the
// instruction sets the programs can use it has, as the kernel lists them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The sets the engine and its peers choose code by.
const char* const kInstructionSets[] = {"sse4_2", "avx",      "avx2",        "bmi2",          "aes",
                                        "vaes",   "pclmulqdq", "vpclmulqdq", "sha_ni",        "gfni",
                                        "avx512f", "avx512bw", "avx512vl",   "avx512vbmi",    "avx512_vpopcntdq"};

struct MachineContext {
    MachineContext()
    {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line, model, family, number;
        std::set<std::string> flags;
        while (std::getline(cpuinfo, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                if (!model.empty()) break;  // the first processor is enough
                continue;
            }
            std::string key = line.substr(0, colon);
            key.erase(key.find_last_not_of(" \t") + 1);
            const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
            if (key == "model name") {
                model = value;
            } else if (key == "cpu family") {
                family = value;
            } else if (key == "model") {
                number = value;
            } else if (key == "flags") {
                std::istringstream words(value);
                for (std::string w; words >> w;) flags.insert(w);
            }
        }
        benchmark::AddCustomContext("cpu", model.empty() ? "unknown" : model + " (family " + family + " model " + number + ")");
        std::string present, absent;
        for (const char* set : kInstructionSets) {
            std::string& list = flags.count(set) != 0 ? present : absent;
            list += list.empty() ? set : std::string(" ") + set;
        }
        benchmark::AddCustomContext("cpu instructions", present.empty() ? "none listed" : present);
        benchmark::AddCustomContext("cpu instructions absent", absent.empty() ? "none" : absent);
    }
};
const MachineContext machineContext;

}  // namespace
