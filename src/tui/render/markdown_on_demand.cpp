// render_markdown for a program that does not carry the renderer itself: the
// Python module, whose import would otherwise load the Markdown parser, the
// highlighter and the shared C++ runtime for every command. The renderer is a
// shared object installed beside the module and loaded when the chat opens.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tui/render/markdown.hpp"
#include "tui/render/markdown_boundary.hpp"

namespace elvora::tui {
namespace {

constexpr char kRendererFile[] = "_chat_markdown.so";

// Owns a dlopen handle.
class SharedObject {
public:
    SharedObject() = default;
    explicit SharedObject(void* handle) : handle_(handle) {}
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;
    SharedObject(SharedObject&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    SharedObject& operator=(SharedObject&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~SharedObject() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    void* get() const { return handle_; }

private:
    void* handle_ = nullptr;
};

struct LoadedRenderer {
    SharedObject object;
    ElvoraRenderMarkdownFn render = nullptr;
    std::string error;  // why there is no renderer
};

std::string load_failure(std::string_view detail) {
    return "cannot load the chat's Markdown renderer: " + std::string(detail);
}

// The renderer's path: beside the object this code is linked into, and only
// there. No search path, working directory or environment variable can
// choose another file to run.
std::string renderer_path(std::string& error) {
    Dl_info info{};
    if (dladdr(kRendererFile, &info) == 0 || info.dli_fname == nullptr) {
        error = load_failure("the location of the program's own code is unknown");
        return {};
    }
    const std::string_view own = info.dli_fname;
    const auto slash = own.rfind('/');
    if (slash == std::string_view::npos) {
        error = load_failure("the location of the program's own code is unknown: " + std::string(own));
        return {};
    }
    return std::string(own.substr(0, slash + 1)) + kRendererFile;
}

LoadedRenderer load() {
    LoadedRenderer loaded;
    const std::string path = renderer_path(loaded.error);
    if (path.empty()) return loaded;
    // RTLD_LOCAL keeps its libraries' symbols (a second C++ runtime among
    // them) out of everything else loaded later.
    SharedObject object(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (object.get() == nullptr) {
        const char* why = dlerror();
        loaded.error = load_failure(why != nullptr ? why : path);
        return loaded;
    }
    void* entry = dlsym(object.get(), ELVORA_RENDER_MARKDOWN_SYMBOL);
    if (entry == nullptr) {
        const char* why = dlerror();
        loaded.error = load_failure(why != nullptr ? why : path + ": no " ELVORA_RENDER_MARKDOWN_SYMBOL);
        return loaded;
    }
    loaded.render = reinterpret_cast<ElvoraRenderMarkdownFn>(entry);
    loaded.object = std::move(object);
    return loaded;
}

// Loaded once, on first use, and kept until the process ends.
const LoadedRenderer& renderer() {
    static const LoadedRenderer loaded = load();
    return loaded;
}

class RendererLoadCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "markdown renderer"; }
    std::string message(int) const override { return renderer().error; }
};

const RendererLoadCategory& renderer_load_category() {
    static const RendererLoadCategory category;
    return category;
}

}  // namespace

std::error_code load_markdown_renderer() {
    if (renderer().render != nullptr) return {};
    return {1, renderer_load_category()};
}

std::vector<StyledLine> render_markdown(std::string_view text, ChatRole role, bool raw_markdown) {
    const LoadedRenderer& loaded = renderer();
    if (loaded.render == nullptr) throw std::runtime_error(loaded.error);
    return render_through(loaded.render, text, role, raw_markdown);
}

}  // namespace elvora::tui
