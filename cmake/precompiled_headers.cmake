# Precompiled headers for the targets whose translation units each parse the
# same large headers: GoogleTest and nlohmann-json in every test file, Asio and
# Beast in the MCP server's transports. Included after the targets exist.
#
# Off by default when a compiler launcher (ccache) is set: a cache already
# saves the repeated work, and ccache does not cache a translation unit that
# uses a precompiled header unless its sloppiness settings allow it.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(elvora_pch_default OFF)
else()
  set(elvora_pch_default ON)
endif()
option(ELVORA_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ${elvora_pch_default})

if(ELVORA_PRECOMPILED_HEADERS)
  set(elvora_pch_std
    <algorithm> <chrono> <cstddef> <cstdint> <functional> <map> <memory>
    <optional> <string> <string_view> <utility> <vector>)

  if(TARGET elvora_unit_tests)
    target_precompile_headers(elvora_unit_tests PRIVATE
      ${elvora_pch_std} <gtest/gtest.h> <nlohmann/json.hpp>)
  endif()

  if(TARGET elvora_mcp)
    target_precompile_headers(elvora_mcp PRIVATE
      ${elvora_pch_std} <nlohmann/json.hpp>
      <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
      <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>
      <boost/beast/core/flat_buffer.hpp> <boost/beast/core/tcp_stream.hpp>
      <boost/beast/http.hpp>)
  endif()
endif()
