# Third-party libraries, all from Debian's packages (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system filesystem)
find_package(fmt REQUIRED)
find_package(absl REQUIRED)
find_package(nlohmann_json REQUIRED)

find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
find_library(XXHASH_LIBRARY xxhash REQUIRED)
find_library(B64_LIBRARY b64 REQUIRED)

add_library(qvn_thirdparty INTERFACE)
target_include_directories(qvn_thirdparty SYSTEM INTERFACE ${XXHASH_INCLUDE_DIR})
target_link_libraries(qvn_thirdparty INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto
  Boost::headers Boost::system Boost::filesystem
  fmt::fmt nlohmann_json::nlohmann_json
  ${XXHASH_LIBRARY} ${B64_LIBRARY} ${CMAKE_DL_LIBS})
# Asio's own C++20 coroutine support stays out: actors are our coroutines.
target_compile_definitions(qvn_thirdparty INTERFACE BOOST_ASIO_DISABLE_CO_AWAIT)
