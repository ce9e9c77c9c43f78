# Values the updater and the project's own resources server must agree on.
# The generated headers live in the build tree:
#   korvane/DefaultServer.h   port and default server address (updater and server)
#   korvane/AffinityHeader.h  the affinity header's plain name (server and tests
#                             only; the updater keeps it enciphered)
#   korvane/BucketHeader.h    the rollout bucket header's plain name (likewise)
#   korvane/UpdaterVersion.h  the project's version, as the application reports it
set(KORVANE_RESOURCES_PORT 47180 CACHE STRING
  "Port on which the resources server listens by default")
set(KORVANE_DEFAULT_SERVER "http://127.0.0.1:${KORVANE_RESOURCES_PORT}" CACHE STRING
  "Resources server address the updater uses when --server is not given")
set(KORVANE_AFFINITY_HEADER "X-Korvane-Ch" CACHE STRING
  "Request header (12 characters) that carries the release channel")

string(LENGTH "${KORVANE_AFFINITY_HEADER}" _korvane_header_length)
if(NOT _korvane_header_length EQUAL 12)
  message(FATAL_ERROR "KORVANE_AFFINITY_HEADER must be 12 characters, not ${_korvane_header_length}")
endif()
if(NOT KORVANE_AFFINITY_HEADER MATCHES "^[A-Za-z0-9-]+$")
  message(FATAL_ERROR "KORVANE_AFFINITY_HEADER must be an HTTP token of letters, digits and '-'")
endif()

set(KORVANE_BUCKET_HEADER "X-Korvane-Bk" CACHE STRING
  "Request header that carries the machine's rollout bucket (0-999)")
if(NOT KORVANE_BUCKET_HEADER MATCHES "^[A-Za-z0-9-]+$")
  message(FATAL_ERROR "KORVANE_BUCKET_HEADER must be an HTTP token of letters, digits and '-'")
endif()

set(KORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/DefaultServer.h.in
  ${KORVANE_GENERATED_DIR}/korvane/DefaultServer.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/AffinityHeader.h.in
  ${KORVANE_GENERATED_DIR}/korvane/AffinityHeader.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/BucketHeader.h.in
  ${KORVANE_GENERATED_DIR}/korvane/BucketHeader.h @ONLY)

add_library(korvane_default_server INTERFACE)
target_include_directories(korvane_default_server INTERFACE ${KORVANE_GENERATED_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/UpdaterVersion.h.in
  ${KORVANE_GENERATED_DIR}/korvane/UpdaterVersion.h @ONLY)
