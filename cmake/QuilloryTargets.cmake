# Shared compile settings and the helpers that declare the module libraries.

add_library(quillory_warnings INTERFACE)
target_compile_options(quillory_warnings INTERFACE -Wall -Wextra)

# The unit suites' build: AddressSanitizer and UndefinedBehaviorSanitizer, any finding
# fatal, without optimisation, which compiles fastest and keeps reports exact.
add_library(quillory_sanitizers INTERFACE)
target_compile_options(quillory_sanitizers INTERFACE -O0 -fsanitize=address,undefined
  -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_link_options(quillory_sanitizers INTERFACE -fsanitize=address,undefined)

# Every module library comes twice: optimised for the programs, and compiled with the
# sanitizers (NAME_sanitized) for the test program, which links only such twins, so
# that the code under test is checked wherever a test reaches it. Dependencies that
# have a twin are linked as their twin; the others (system libraries, SQLite, the
# generated data) are shared as they are.
function(quillory_twin_deps out)
  set(deps)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^quillory_")
      list(APPEND deps "$<IF:$<TARGET_EXISTS:${dep}_sanitized>,${dep}_sanitized,${dep}>")
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

# quillory_module(NAME DEPS...): a static library made of every .cc in the calling
# folder except *_main.cc, with backend/src on the include path (includes read
# "storage/storage_provider.h"), and its sanitized twin NAME_sanitized.
function(quillory_module name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cc$")
  quillory_twin_deps(twin_deps ${ARGN})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE quillory_warnings)
    add_library(${name}_sanitized STATIC EXCLUDE_FROM_ALL ${srcs})
    target_include_directories(${name}_sanitized PUBLIC ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name}_sanitized PUBLIC ${twin_deps} quillory_sanitizers
      PRIVATE quillory_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
    add_library(${name}_sanitized INTERFACE)
    target_include_directories(${name}_sanitized INTERFACE ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name}_sanitized INTERFACE ${twin_deps})
  endif()
endfunction()

# quillory_module_setting(NAME COMMAND ARGS...): COMMAND(TARGET ARGS...) for the module
# library NAME and for its twin, as in
#   quillory_module_setting(quillory_app target_compile_definitions PRIVATE X=1)
function(quillory_module_setting name command)
  foreach(target ${name} ${name}_sanitized)
    cmake_language(CALL ${command} ${target} ${ARGN})
  endforeach()
endfunction()

# quillory_data_library(NAME SOURCE): a generated source of embedded data as a library
# of its own, compiled once and linked by a module library and its twin alike.
function(quillory_data_library name source)
  add_library(${name} STATIC ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/backend/src)
endfunction()
