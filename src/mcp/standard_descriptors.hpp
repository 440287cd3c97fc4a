#pragma once
// Descriptors 0 to 2 belong to the standard streams. A process started with
// one of them closed would hand that number to the next file it opens (a wake-up
// pipe, an epoll instance), and the server would then read from or write to its
// own file as if it were a standard stream.

namespace elvora::mcp {

// Opens /dev/null onto each of 0, 1 and 2 that is closed, so that those numbers
// are never reused. A closed standard input then reads as an empty one. Call it
// before creating any descriptor.
void reserve_standard_descriptors();

}  // namespace elvora::mcp
