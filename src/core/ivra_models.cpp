/*
 * Gives the assistant records their behaviour: pulling readable text out of a stored message,
 * building a chat request's JSON body, and naming stream statuses for output.
 */
#include "core/ivra_models.hpp"

namespace elvora {

// String content comes first, then the text or output_text of object parts in an array, joined;
// e.g. [{"text":"a"},{"output_text":"b"},7] gives "ab". An array with no such part falls back to a
// top-level text field.
std::string message_text(const Json& message) {
    if (!message.is_object()) return {};
    auto content = message.find("content");
    if (content != message.end()) {
        if (content->is_string()) return content->get<std::string>();
        if (content->is_array()) {
            std::string joined;
            bool any = false;
            for (const auto& part : *content) {
                if (!part.is_object()) continue;
                auto text = part.find("text");
                if (text == part.end() || !text->is_string()) text = part.find("output_text");
                if (text == part.end() || !text->is_string()) continue;
                joined += text->get_ref<const std::string&>();
                any = true;
            }
            if (any) return joined;
        }
    }
    auto text = message.find("text");
    if (text != message.end() && text->is_string()) return text->get<std::string>();
    return {};
}

Json IvraChatRequest::to_body() const {
    Json body = Json::object();
    body["prompt"] = prompt;
    // Absent options are left out of the body rather than sent as null.
    if (runtime_uuid) body["runtime_uuid"] = *runtime_uuid;
    if (model) body["model"] = *model;
    return body;
}

std::string_view to_text(IvraStreamStatus status) {
    switch (status) {
        case IvraStreamStatus::Completed: return "completed";
        case IvraStreamStatus::Cancelled: return "cancelled";
        case IvraStreamStatus::Interrupted: return "interrupted";
    }
    return "interrupted";
}

}  // namespace elvora
