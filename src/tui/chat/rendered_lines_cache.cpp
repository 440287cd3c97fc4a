#include "tui/chat/rendered_lines_cache.hpp"

#include "tui/terminal/wrap.hpp"

namespace elvora::tui {

namespace {

std::size_t hash_key(const RenderedLinesCache::Key& key) {
    std::size_t h = std::hash<std::string_view>{}(key.a);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(key.b));
    mix(std::hash<std::string_view>{}(key.c));
    mix(static_cast<std::size_t>(key.kind) << 16 | static_cast<std::size_t>(key.role) << 8 |
        static_cast<std::size_t>(key.flag));
    return h;
}

}  // namespace

RenderedLinesCache::Lines RenderedLinesCache::get(const Key& key,
                                                  const std::function<std::vector<StyledLine>()>& build,
                                                  int width) {
    auto& bucket = buckets_[hash_key(key)];
    Entry* entry = nullptr;
    for (const auto& e : bucket) {
        if (e->kind == key.kind && e->role == key.role && e->flag == key.flag && e->a == key.a && e->b == key.b &&
            e->c == key.c) {
            entry = e.get();
            break;
        }
    }
    if (entry == nullptr) {
        bucket.push_back(std::make_unique<Entry>(Entry{key.kind, key.role, key.flag, std::string(key.a),
                                                       std::string(key.b), std::string(key.c), build()}));
        entry = bucket.back().get();
        ++count_;
    }
    entry->used = frame_;
    if (entry->width != width) {
        entry->rows = term::wrap_lines(entry->lines, width);
        entry->rows.shrink_to_fit();
        entry->width = width;
        lines_wrapped_ += entry->lines.size();
    }
    return {entry->lines, entry->rows};
}

void RenderedLinesCache::end_frame() {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        auto& bucket = it->second;
        for (std::size_t i = 0; i < bucket.size();) {
            if (bucket[i]->used != frame_) {
                bucket[i] = std::move(bucket.back());
                bucket.pop_back();
                --count_;
            } else {
                ++i;
            }
        }
        it = bucket.empty() ? buckets_.erase(it) : std::next(it);
    }
    ++frame_;
}

}  // namespace elvora::tui
