# Shared build settings for both builds.
option(ONDARA_BUILD_TESTS "Build the unit and integration tests" ON)
# Warnings stop the build in the presets and in CI, where the compiler is known. A plain
# configure (any build type, any compiler version) only shows them: some optimisers warn
# falsely, and a build from a fresh checkout must not stop on that.
option(ONDARA_WERROR "Treat warnings as errors" OFF)
# AddressSanitizer and UndefinedBehaviorSanitizer for every target (the sanitize preset).
option(ONDARA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The libFuzzer targets of tests/fuzz; needs clang, and instruments every library.
option(ONDARA_FUZZ "Build the fuzz targets (clang)" OFF)

if(ONDARA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ONDARA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ONDARA_FUZZ needs clang (libFuzzer): configure with the sanitize preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
  set(ONDARA_OS win32)
else()
  set(ONDARA_OS linux)
endif()

# Header-only libraries from Debian's packages. The mingw cross build must not see
# /usr/include as a whole (glibc headers), so the two we use are linked into a
# folder of their own in the build tree.
set(ONDARA_THIRDPARTY_INC "${CMAKE_BINARY_DIR}/thirdparty/include")
file(MAKE_DIRECTORY "${ONDARA_THIRDPARTY_INC}")
foreach(dir nlohmann stb)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${ONDARA_THIRDPARTY_INC}/${dir}" SYMBOLIC)
endforeach()
add_library(ondara_thirdparty INTERFACE)
target_include_directories(ondara_thirdparty SYSTEM INTERFACE "${ONDARA_THIRDPARTY_INC}")

function(ondara_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ONDARA_WERROR}>:-Werror>)
endfunction()

if(WIN32)
  # One self-contained .exe: no libstdc++/winpthread DLLs to ship or to find under wine.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

# ondara_library(name SOURCES ... LINUX ... WIN32 ... DEPS ...)
function(ondara_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LINUX;WIN32;DEPS;LINUX_DEPS;WIN32_DEPS" ${ARGN})
  set(srcs ${L_SOURCES})
  set(deps ${L_DEPS})
  if(WIN32)
    list(APPEND srcs ${L_WIN32})
    list(APPEND deps ${L_WIN32_DEPS})
  else()
    list(APPEND srcs ${L_LINUX})
    list(APPEND deps ${L_LINUX_DEPS})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${deps})
  ondara_warnings(${name})
endfunction()
