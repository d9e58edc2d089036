# The warnings of our own code, linked by every target we compile (never by the libraries we use),
# so they reach neither system headers nor anyone who builds us as a part of something else.
add_library(norvale_warnings INTERFACE)
target_compile_options(norvale_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  # GCC 12 misreads the frame allocator of Asio coroutines as a mismatched new/delete pair.
  -Wno-mismatched-new-delete
  $<$<BOOL:${NORVALE_WERROR}>:-Werror>)

# norvale_module(name folder [ALSO subfolder...] [EXCLUDE file...] DEPS dep...)
# A static library made of every .cpp in one folder (an interface library while the folder
# holds none yet), so each folder is one module that others link to by name. ALSO adds the
# sources of subfolders (the platform layer's side for the system being built for).
function(norvale_module name folder)
  cmake_parse_arguments(M "" "" "ALSO;EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(sub IN LISTS M_ALSO)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${sub}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  foreach(x IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${x})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE norvale_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()
