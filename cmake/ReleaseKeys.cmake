# KORVANE_RELEASE_KEYS: the base64 Ed25519 public keys (32 bytes each) whose
# signatures the updater accepts. Empty: unsigned releases are installed as
# before. Several keys let a maker rotate: builds trust the old and the new key.
# The environment variable of the same name is the default, so that builds
# that configure afresh (scripts/build-windows.sh) take the same keys.
set(KORVANE_RELEASE_KEYS "$ENV{KORVANE_RELEASE_KEYS}" CACHE STRING
  "Base64 Ed25519 public keys (;-separated) that release signatures must verify with")

# Writes OUTPUT, the source that defines Korvane::Updater::BuiltInReleaseKeys()
# with KEYS; stops the configuration on a key that is not base64 of 32 bytes.
function(korvane_release_keys_source OUTPUT KEYS)
  set(entries "")
  foreach(key IN LISTS KEYS)
    string(STRIP "${key}" key)
    if(key STREQUAL "")
      continue()
    endif()
    # 32 bytes are 43 characters and one '='; the last character's two unused bits are zero.
    if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "KORVANE_RELEASE_KEYS: '${key}' is not base64")
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "KORVANE_RELEASE_KEYS: '${key}' (${length} characters) is not an Ed25519 "
        "public key: expected the canonical base64 of its 32 raw bytes (44 characters, the last "
        "one '=', the one before it A, E, I, M, Q, U, Y, c, g, k, o, s, w, 0, 4 or 8)")
    endif()
    string(APPEND entries "        \"${key}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Generated from KORVANE_RELEASE_KEYS by cmake/ReleaseKeys.cmake.
#include \"updater/ReleaseKeys.h\"

namespace Korvane::Updater
{
const std::vector<std::string>& BuiltInReleaseKeys()
{
    static const std::vector<std::string> keys{
${entries}    };
    return keys;
}
}
" @ONLY)
endfunction()
