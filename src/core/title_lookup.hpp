#pragma once
// The one rule for finding a record by title: the server filters, every
// record it returns is a match, and the count decides.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace elvora {

template <class R>
Result<R> single_match(std::vector<R>&& matches, std::string_view kind, std::string_view title) {
    if (matches.empty()) return fail(errors::NotFound{std::string(kind), std::string(title)});
    if (matches.size() == 1) return std::move(matches.front());
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(matches.size());
    for (const auto& m : matches) pairs.emplace_back(m.uuid, m.title);
    return fail(errors::AmbiguousTitle{std::string(kind), std::string(title), std::move(pairs)});
}

}  // namespace elvora
