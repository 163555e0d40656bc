# Shared build rules: warnings, sanitizers and the per-subsystem library and test helpers.

# Warnings are errors only where the project builds itself (the presets turn this on);
# a packager's build with other flags or another compiler still builds.
option(HALVORNE_WERROR "Treat compiler warnings as errors" OFF)
set(HALVORNE_WARNINGS -Wall -Wextra)
# GCC 12 at -O3 reports overlapping copies inside std::string's operator+ that cannot
# happen (its -Wrestrict false positive on "text" + std::string); AddressSanitizer checks
# real overlaps of memcpy in the test build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  list(APPEND HALVORNE_WARNINGS -Wno-restrict)
endif()
if(HALVORNE_WERROR)
  list(APPEND HALVORNE_WARNINGS -Werror)
endif()

# Frame pointers stay in every build: the assertion handler and crash reports walk them.
add_compile_options(-fno-omit-frame-pointer)

if(HALVORNE_SANITIZE)
  list(JOIN HALVORNE_SANITIZE "," _halvorne_sanitizers)
  add_compile_options(-fsanitize=${_halvorne_sanitizers})
  add_link_options(-fsanitize=${_halvorne_sanitizers})
  if("undefined" IN_LIST HALVORNE_SANITIZE)
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# halvorne_add_library(<name> [DEPENDS <targets>...] [EXCLUDE <folders>...])
# A static library made of every .cpp in the calling folder; headers live beside
# the sources and are included as "<folder>/<Header>.h" from the repository root.
# EXCLUDE names sub-folders (relative to the calling folder) whose sources belong to a
# target of their own.
function(halvorne_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_excluded ${ARG_EXCLUDE})
    list(FILTER _sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_excluded}/")
  endforeach()
  if(NOT _sources)
    # A subsystem that is still headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${HALVORNE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()
