// The tool-argument decoders: arguments a tool accepts, written back out from
// the decoded record, are accepted again and decode to the same values; and
// every non-null argument the record names comes out as it went in. The
// first byte picks the tool's record; the rest is the arguments' JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "mcp/tools/params.hpp"

using namespace elvora::mcp;

namespace {

template <class M>
struct IsOptionalMember : std::false_type {};
template <class T>
struct IsOptionalMember<std::optional<T>> : std::true_type {};

template <ParamRecord R>
Json encode(const R& record);

template <class M>
Json encode_member(const M& value) {
    if constexpr (ParamRecord<M>) {
        return encode(value);
    } else {
        return Json(value);
    }
}

// Every field the record holds (absent optional ones left out), then its extra keys.
template <ParamRecord R>
Json encode(const R& record) {
    Json out = Json::object();
    static constexpr auto fields = R::params();
    detail::for_each_param(fields, [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        const auto& value = record.*(f.member);
        if constexpr (IsOptionalMember<M>::value) {
            if (value) out[std::string(f.name)] = encode_member(*value);
        } else {
            out[std::string(f.name)] = encode_member(value);
        }
    });
    if constexpr (KeepsExtraKeys<R>) {
        for (const auto& [key, value] : record.extra.items()) out[key] = value;
    }
    return out;
}

enum class Named { No, Value, Record };

template <ParamRecord R>
Named named(std::string_view key) {
    Named how = Named::No;
    static constexpr auto fields = R::params();
    detail::for_each_param(fields, [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        if (f.name != key) return;
        how = Named::Value;
        if constexpr (IsOptionalMember<M>::value) {
            if (ParamRecord<typename M::value_type>) how = Named::Record;
        }
    });
    return how;
}

template <ParamRecord R>
void check(const Json& arguments) {
    std::string err;
    const auto first = decode_params<R>(&arguments, err);
    if (!first) {
        FUZZ_CHECK(!err.empty());
        return;
    }
    const Json written = encode(*first);
    const auto second = decode_params<R>(&written, err);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(encode(*second) == written);
    // Named arguments, and every other one a record keeps, keep their values
    // (a nested record is rebuilt, so only compared through the round trip).
    for (const auto& [key, value] : arguments.items()) {
        const Named how = named<R>(key);
        if (how == Named::Record || (how == Named::No && !KeepsExtraKeys<R>)) continue;
        if (how == Named::Value && value.is_null()) {
            FUZZ_CHECK(!written.contains(key));
            continue;
        }
        FUZZ_CHECK(written.contains(key));
        FUZZ_CHECK(written[key] == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = elvora::fuzz::pick(data, size);
    const Json arguments = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (arguments.is_discarded()) return 0;
    switch (choice % 16) {
        case 0: check<ListWorkspacesParams>(arguments); break;
        case 1: check<GetWorkspaceParams>(arguments); break;
        case 2: check<CreateWorkspaceParams>(arguments); break;
        case 3: check<UpdateWorkspaceParams>(arguments); break;
        case 4: check<CreateDeploymentParams>(arguments); break;
        case 5: check<UpdateDeploymentParams>(arguments); break;
        case 6: check<GetEnvironmentParams>(arguments); break;
        case 7: check<ListEnvironmentsParams>(arguments); break;
        case 8: check<ListProfilesParams>(arguments); break;
        case 9: check<RunFlowParams>(arguments); break;
        case 10: check<FlowRunSpec>(arguments); break;
        case 11: check<ListFlowRunsParams>(arguments); break;
        case 12: check<GetFlowRunParams>(arguments); break;
        case 13: check<ListConversationsParams>(arguments); break;
        case 14: check<GetConversationParams>(arguments); break;
        default: check<IvraParams>(arguments); break;
    }
    return 0;
}
