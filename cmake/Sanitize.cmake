# NORVALE_SANITIZE: empty (default), "address,undefined" or "thread". Each needs a tree of its
# own; the unit tests and the program are built with the same flags so a report points at ours.
set(NORVALE_SANITIZE "" CACHE STRING "Sanitizers: empty, address,undefined or thread")
set_property(CACHE NORVALE_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
if(NORVALE_SANITIZE)
  if(NOT NORVALE_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "NORVALE_SANITIZE: use address,undefined or thread, not '${NORVALE_SANITIZE}'")
  endif()
  # Frame pointers give whole stacks in reports; UBSan findings abort instead of printing on.
  # -g1 keeps the line tables that reports need and drops the rest of the debug information,
  # which is most of what these trees cost to compile.
  add_compile_options(-fsanitize=${NORVALE_SANITIZE} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${NORVALE_SANITIZE})
  if(NORVALE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(NORVALE_SANITIZE STREQUAL "thread")
    # GCC 12 warns that TSan does not model atomic_thread_fence, which Asio uses; the accesses
    # around it are atomics TSan sees anyway.
    add_compile_options(-Wno-tsan)
  endif()
endif()
