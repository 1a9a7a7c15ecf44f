// The rows of the re-signed path-validation suite (tests/data/pkits-gost/
// cases.tsv) and its files.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_PKITS_ROWS_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_PKITS_ROWS_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Vectors.h"

namespace pkits {

// Reads the case table of the suite into Row values and loads the files that such a row names.
// rows() takes the table line by line, split() cuts a line into its cells, and listOf() takes
// apart the cells that hold several names. The certificates of a row end up in one vector with the
// anchor first, and the target stays apart from them. fileBytes() reads from the same folder as
// the table.
struct Row {
    std::string number, name, expected, errorClass;
    std::vector<std::string> certificates;  // anchor, path CAs, others
    std::string target;
    std::vector<std::string> lists;
    std::string time;
    // "4.8.1.1 initial-explicit-policy: valid; ...": the sub-tests with
    // other inputs.
    std::string otherSettings;
};

inline std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    // std::getline gives no last part when the text ends with the separator: "a\tb\t" yields "a"
    // and "b", and the empty third cell is added here. Without it a row with an empty last column
    // would count one cell too few.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

inline std::vector<std::string> listOf(const std::string& text)
{
    std::vector<std::string> items;
    for (const std::string& item : split(text, ';'))
        if (!item.empty())
            items.push_back(item);
    return items;
}

inline std::vector<Row> rows()
{
    std::ifstream in(testsupport::dataPath("pkits-gost/cases.tsv"));
    std::vector<Row> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const std::vector<std::string> cell = split(line, '\t');
        // Cells 0 to 9 are read unconditionally below, so a shorter or blank line is skipped; the
        // eleventh is optional.
        if (cell.size() < 10)
            continue;
        Row row{cell[0], cell[1], cell[2], cell[3], {cell[4]}, cell[6], listOf(cell[8]), cell[9],
            cell.size() > 10 ? cell[10] : ""};
        for (const std::string& name : listOf(cell[5]))
            row.certificates.push_back(name);
        for (const std::string& name : listOf(cell[7]))
            row.certificates.push_back(name);
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<uint8_t> fileBytes(const std::string& relative)
{
    std::ifstream in(testsupport::dataPath("pkits-gost/" + relative), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 2020-01-01T12:00:00Z, the time of every row.
const int64_t rowTime = 1577880000;

}  // namespace pkits

#endif
