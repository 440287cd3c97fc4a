#include "core/secret.hpp"

#include <sodium.h>

namespace elvora {

// sodium_memzero is not optimised away, unlike a plain memset before free.
void wipe_memory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

}  // namespace elvora
