#include "asn/CmsCreator.h"

namespace asnmodule {

NamePairs CmsCreator::parse_name(const std::string& text, const std::string& separator) {
    NamePairs pairs;
    if (text.empty()) return pairs;

    auto addPiece = [&pairs](const std::string& piece) {
        const size_t eq = piece.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back(trim(piece), std::string());
        else
            pairs.emplace_back(trim(piece.substr(0, eq)), trim(piece.substr(eq + 1)));
    };

    size_t position = 0;
    if (!separator.empty()) {
        for (size_t found = text.find(separator, position); found != std::string::npos;
             found = text.find(separator, position)) {
            addPiece(text.substr(position, found - position));
            position = found + separator.size();
        }
    }
    if (position < text.size()) addPiece(text.substr(position));
    return pairs;
}

}  // namespace asnmodule
