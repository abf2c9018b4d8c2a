# Every third-party library the server uses, gathered into one interface target. All of them are
# Debian packages installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# BLAKE3: the reference C implementation as Debian ships it, with its x86-64 SIMD units.
file(GLOB BLAKE3_DIR LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(GET BLAKE3_DIR -1 BLAKE3_DIR)
if(NOT EXISTS "${BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 sources not found; run scripts/install-deps")
endif()
add_library(blake3 STATIC
  ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(blake3 PRIVATE
    ${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  target_sources(blake3 PRIVATE ${BLAKE3_DIR}/blake3_neon.c)
  target_compile_definitions(blake3 PRIVATE BLAKE3_USE_NEON=1)
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2
                                            BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_COMPILER_LAUNCHER "")

add_library(tarnwick_deps INTERFACE)
target_include_directories(tarnwick_deps SYSTEM INTERFACE ${Boost_INCLUDE_DIRS} /usr/include/stb)
target_compile_definitions(tarnwick_deps INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED
  BOOST_URL_NO_LIB BOOST_JSON_NO_LIB)
target_link_libraries(tarnwick_deps INTERFACE
  Threads::Threads SQLite::SQLite3 CURL::libcurl OpenSSL::Crypto ICU::uc ICU::i18n ICU::data
  ZLIB::ZLIB fmt::fmt spdlog::spdlog pugixml::pugixml
  PkgConfig::ARGON2 PkgConfig::UCHARDET PkgConfig::TAGLIB PkgConfig::VIPS PkgConfig::FFTW3 PkgConfig::FFTW3F
  PkgConfig::RE2 PkgConfig::IDN2 PkgConfig::BROTLI blake3)
