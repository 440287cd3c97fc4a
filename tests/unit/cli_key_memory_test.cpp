// The service-account key leaves no copy in the process's memory once a
// command line that carried it has run: every buffer that held it was wiped.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cli/entry.hpp"
#include "cli_console.hpp"
#include "core/secret.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

constexpr const char* KEY_VARIABLE = "ELVORA_SERVICE_ACCOUNT_KEY";

// A fresh 43-character key that this test never holds in clear: it keeps the
// characters masked and compares memory against them unmasked on the fly.
class MaskedKey {
public:
    static constexpr std::size_t SIZE = 43;  // 32 bytes in URL-safe base64, unpadded
    static constexpr unsigned char MASK = 0x5A;

    MaskedKey() {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::random_device random;
        for (unsigned char& c : masked_) c = static_cast<unsigned char>(alphabet[random() % 64] ^ MASK);
        // The last character of 32 bytes carries four zero bits.
        masked_[SIZE - 1] = static_cast<unsigned char>(alphabet[(random() % 16) * 4] ^ MASK);
    }

    // Fills `word` with the key in clear: the one buffer the test hands over.
    void write_into(std::string& word) const {
        word.resize(SIZE);
        for (std::size_t i = 0; i < SIZE; ++i) word[i] = static_cast<char>(masked_[i] ^ MASK);
    }

    // Whether the key's tail stands at `p`. Only the tail is compared: the
    // allocator writes its own pointers over the head of a freed block.
    bool tail_at(const unsigned char* p) const {
        for (std::size_t i = TAIL; i < SIZE; ++i)
            if ((p[i - TAIL] ^ MASK) != masked_[i]) return false;
        return true;
    }
    static constexpr std::size_t TAIL = 16;

private:
    std::array<unsigned char, SIZE> masked_{};
};

struct Region {
    std::uintptr_t start = 0, end = 0;
};

// Readable anonymous memory: the heap, the stacks and the allocator's own
// mappings. Files mapped in cannot hold what the run computed.
std::vector<Region> anonymous_regions() {
    std::vector<Region> regions;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (perms.empty() || perms[0] != 'r') continue;
        bool anonymous = path.empty() || path == "[heap]" || path.rfind("[stack", 0) == 0 ||
                         path.rfind("[anon", 0) == 0;
        if (!anonymous) continue;
        Region r;
        r.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        r.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        // The sanitizer's shadow memory is terabytes of untouched pages.
        if (r.end - r.start > (std::uintptr_t{1} << 30)) continue;
        regions.push_back(r);
    }
    return regions;
}

// A private mapping the scan reads memory into. It is left out of the scan
// itself and wiped after every chunk, so it never shows a copy of its own.
class ScanBuffer {
public:
    static constexpr std::size_t SIZE = std::size_t{1} << 20;
    ScanBuffer() {
        void* p = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        data_ = static_cast<unsigned char*>(p);
    }
    ~ScanBuffer() { munmap(data_, SIZE); }
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;
    unsigned char* data() const { return data_; }
    bool holds(std::uintptr_t address) const {
        auto own = reinterpret_cast<std::uintptr_t>(data_);
        return address >= own && address < own + SIZE;
    }

private:
    unsigned char* data_ = nullptr;
};

// Places that hold the key's tail, except inside "NAME=value" environment
// entries, which belong to the C library (unsetenv never frees them).
// Memory is read through /proc/self/mem rather than touched directly: a page
// that goes away between listing the regions and reading them is then a
// short read, not a fault, and no sanitizer checks the reads.
std::size_t copies_in_memory(const MaskedKey& key) {
    const std::string entry_prefix = std::string(KEY_VARIABLE) + "=";
    const std::size_t tail = MaskedKey::SIZE - MaskedKey::TAIL;
    const std::size_t before = MaskedKey::TAIL + entry_prefix.size();  // context a match needs in front
    const std::size_t step = ScanBuffer::SIZE - before - tail;

    struct OwnMemory {
        int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        ~OwnMemory() {
            if (fd >= 0) close(fd);
        }
    } memory;
    if (memory.fd < 0) throw std::runtime_error("cannot open /proc/self/mem");
    ScanBuffer buffer;
    std::size_t found = 0;
    for (const Region& r : anonymous_regions()) {
        for (std::uintptr_t at = r.start; at < r.end; at += step) {
            // Each chunk starts `before` bytes early, so a match at its start
            // can still be told apart from an environment entry.
            std::uintptr_t from = at - std::min<std::uintptr_t>(before, at - r.start);
            std::size_t want = std::min<std::uintptr_t>(ScanBuffer::SIZE, r.end - from);
            ssize_t got = pread(memory.fd, buffer.data(), want, static_cast<off_t>(from));
            if (got <= 0) continue;
            const unsigned char* begin = buffer.data();
            const unsigned char* end = begin + got;
            for (const unsigned char* p = begin + (at - from); p + tail <= end && p < begin + (at - from) + step;
                 ++p) {
                if (!key.tail_at(p) || buffer.holds(from + static_cast<std::uintptr_t>(p - begin))) continue;
                bool in_entry = static_cast<std::size_t>(p - begin) >= before;
                const unsigned char* entry = in_entry ? p - before : p;
                for (std::size_t i = 0; in_entry && i < entry_prefix.size(); ++i)
                    in_entry = entry[i] == static_cast<unsigned char>(entry_prefix[i]);
                if (!in_entry) ++found;
            }
            wipe_memory(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return found;
}

class CliKeyMemoryTest : public FakeInstanceTest {
protected:
    void TearDown() override { unsetenv(KEY_VARIABLE); }

    std::vector<std::string> command_line(const std::vector<std::string>& words) const {
        std::vector<std::string> argv{"elvora-tools", "--service-account-id", "sa-memory-test", "--instance-api-url",
                                      fake().url()};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }

    MemoryConsole console_;
};

TEST_F(CliKeyMemoryTest, TheKeyGivenAsAnOptionIsWipedAfterTheRun) {
    // Each case hands the key over in another spelling and ends another way.
    const std::vector<std::vector<std::string>> cases = {
        {"--service-account-key", "", "environment", "list"},  // through the client to the server
        {"--service-account-key=", "environment", "list"},     // the value cut from its word
        {"environment", "list", "-o", "json", "--service-account-key", ""},
        {"--service-account-key", "", "signup", "extra"},        // a parse error
        {"--service-account-key", "", "--service-account-key", "", "project", "list"},
        {"--service-account-key", "", "skill"},                  // no client at all
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(::testing::PrintToString(words));
        MaskedKey key;
        std::vector<std::string> argv = command_line(words);
        for (std::string& word : argv) {
            if (word.empty()) {
                key.write_into(word);
            } else if (word == "--service-account-key=") {
                std::string value;
                key.write_into(value);
                word += value;
                wipe_memory(value.data(), value.capacity());
            }
        }
        ASSERT_GT(copies_in_memory(key), 0u) << "the search cannot see the key it was given";
        (void)cli::run(std::move(argv), console_);
        EXPECT_EQ(copies_in_memory(key), 0u);
    }
}

TEST_F(CliKeyMemoryTest, TheKeyFromTheEnvironmentIsWipedAfterTheRun) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"environment", "list"},
                                                  std::vector<std::string>{"workspace", "get"},
                                                  std::vector<std::string>{"flow"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        MaskedKey key;
        std::string value;
        key.write_into(value);
        setenv(KEY_VARIABLE, value.c_str(), 1);
        wipe_memory(value.data(), value.capacity());
        (void)cli::run(command_line(words), console_);
        EXPECT_EQ(copies_in_memory(key), 0u);
    }
}

}  // namespace
}  // namespace elvora::testing
