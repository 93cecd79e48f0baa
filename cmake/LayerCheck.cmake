# The layering rule, kept by the configure step (docs/architecture.md):
# no library links another in a cycle, and no logic library reaches Qt
# Widgets (or Gui) through what it links or the precompiled header it
# reuses. A window library's name ends in "_windows"; every other library
# of the project is a logic library.

# The targets reached from target through LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES, into out; path is the chain that led here.
function(_zek1_links_of target path out)
  if(target IN_LIST path)
    list(APPEND path ${target})
    list(JOIN path " -> " chain)
    message(FATAL_ERROR "Library cycle: ${chain}")
  endif()
  list(APPEND path ${target})
  set(reached)
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS direct interface)
      if(lib AND TARGET ${lib} AND NOT lib IN_LIST reached)
        list(APPEND reached ${lib})
        _zek1_links_of(${lib} "${path}" below)
        list(APPEND reached ${below})
        list(REMOVE_DUPLICATES reached)
      endif()
    endforeach()
  endif()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

function(zek1_check_layers)
  get_property(libraries GLOBAL PROPERTY ZEK1_LIBRARIES)
  foreach(library IN LISTS libraries)
    _zek1_links_of(${library} "" reached)
    if(NOT library MATCHES "_windows$")
      foreach(widgets Qt6::Widgets Qt6::Gui)
        if(widgets IN_LIST reached)
          message(FATAL_ERROR "Logic library ${library} links ${widgets}: only *_windows libraries may; "
                              "move the window code into a window library above it")
        endif()
      endforeach()
      # A precompiled header made for window code would hand the library
      # the widgets' declarations without linking them.
      get_target_property(pch_from ${library} PRECOMPILE_HEADERS_REUSE_FROM)
      if(pch_from)
        _zek1_links_of(${pch_from} "" pch_reached)
        if(pch_from MATCHES "_windows$" OR Qt6::Widgets IN_LIST pch_reached OR Qt6::Gui IN_LIST pch_reached)
          message(FATAL_ERROR "Logic library ${library} reuses the precompiled header of ${pch_from}, "
                              "which is made for window code: give it the logic kind (cmake/PrecompiledHeaders.cmake)")
        endif()
      endif()
    endif()
  endforeach()
  list(LENGTH libraries count)
  message(STATUS "Layering: ${count} libraries, no cycle, no widgets in logic libraries")
endfunction()
