// The chain rows of tests/data/certificates_storage/nameconstraints (made by
// make-nameconstraint-fixtures.sh) and ./selfissued (make-selfissued-
// fixtures.sh): a leaf, the CAs between it and the root (top first), the
// verifier's expected verdict and what `openssl verify` answered for that
// chain when the files were made.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_NAME_CONSTRAINT_ROWS_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_NAME_CONSTRAINT_ROWS_H

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OpensslCommand.h"

namespace nctest {

inline const std::filesystem::path folder =
    std::filesystem::path(TALVEX_TEST_DATA) / "certificates_storage" / "nameconstraints";

struct Row {
    std::string leaf;              // file name without ".pem"
    std::vector<std::string> cas;  // below the root, top first
    std::string expected;          // "ok", "violated" or "unsupported"
    std::string openssl;           // "OK" or openssl's error text
};

inline std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The fields of a row's line: the texts between " | ", trimmed.
inline std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        const size_t bar = line.find(" | ", at);
        fields.push_back(trimmed(line.substr(at, bar == std::string::npos ? bar : bar - at)));
        if (bar == std::string::npos)
            break;
        at = bar + 3;
    }
    return fields;
}

inline std::vector<Row> rows(const std::filesystem::path& from = folder, const std::string& file = "rows.txt")
{
    std::vector<Row> rows;
    std::ifstream in(from / file);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() != 4)
            continue;
        Row row{fields[0], {}, fields[2], fields[3]};
        std::istringstream cas(fields[1]);
        for (std::string ca; cas >> ca;)
            row.cas.push_back(ca);
        rows.push_back(row);
    }
    return rows;
}

// Every CA of the rows and the root, each once.
inline std::vector<std::string> authorities(const std::vector<Row>& rows)
{
    std::vector<std::string> names{"root"};
    std::set<std::string> seen{"root"};
    for (const Row& row : rows)
        for (const std::string& ca : row.cas)
            if (seen.insert(ca).second)
                names.push_back(ca);
    return names;
}

// The verifier's result code of a verdict.
inline std::optional<std::string> code(const std::string& verdict)
{
    if (verdict == "ok")
        return std::nullopt;
    if (verdict == "violated")
        return std::string("chainInvalid:nameConstraintsViolated");
    if (verdict == "unsupported")
        return std::string("chainInvalid:nameConstraintsUnsupported");
    return "unknown verdict " + verdict;
}

// The error text of a failed `openssl verify` in `work`.
inline std::string verifyError(const std::filesystem::path& work)
{
    std::ifstream in(work / "openssl.out");
    const std::string marker = " depth lookup: ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind("error ", 0) == 0 && line.find(marker) != std::string::npos)
            return line.substr(line.find(marker) + marker.size());
    return "no error line";
}

// openssl verify of the row's chain now, in `work`: "OK" or its error text.
inline std::string opensslAnswer(const std::filesystem::path& work, const Row& row,
                                 const std::filesystem::path& folder = nctest::folder)
{
    std::string untrusted;
    for (const std::string& ca : row.cas)
        untrusted += " -untrusted '" + (folder / (ca + ".pem")).string() + "'";
    if (testsupport::opensslIn(work, "verify -engine gost -CAfile '" + (folder / "root.pem").string() + "'" +
                                         untrusted + " '" + (folder / (row.leaf + ".pem")).string() + "'"))
        return "OK";
    return verifyError(work);
}

}  // namespace nctest

#endif
