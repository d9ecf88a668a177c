# Shared compile settings and the helper that declares one module library.

add_library(quillory_warnings INTERFACE)
target_compile_options(quillory_warnings INTERFACE -Wall -Wextra)

# quillory_module(NAME DEPS...): a static library made of every .cc in the calling
# folder except *_main.cc, with backend/src on the include path (includes read
# "storage/storage_provider.h").
function(quillory_module name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cc$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name} PUBLIC ${ARGN} PRIVATE quillory_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/backend/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
