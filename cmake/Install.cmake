# `cmake --install <build> --prefix P`: the programs in P/bin, the merge engine's folder in
# P/lib/corvasin (libcorvasin with its resource module CorvasinRes.so beside it, as it looks
# for it there, and the .NET wrapper with its shim), the documentation in P/share/doc/harbinex.
# Every program and library finds the others relative to itself ($ORIGIN), so the prefix can
# be moved as a whole.
include(GNUInstallDirs)
set(QOR_INSTALL_ENGINE_DIR ${CMAKE_INSTALL_LIBDIR}/corvasin)

set(QOR_INSTALL_PROGRAMS harbinex20 torvane-sim corvasin-merge rivlet)
foreach(program IN LISTS QOR_INSTALL_PROGRAMS)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${QOR_INSTALL_ENGINE_DIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

foreach(library IN ITEMS corvasin corvasin_net)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${library} LIBRARY DESTINATION ${QOR_INSTALL_ENGINE_DIR})
  endif()
endforeach()
if(TARGET CorvasinRes)
  install(TARGETS CorvasinRes LIBRARY DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()
if(DEFINED QOR_CORVASIN_WRAPPER)
  install(FILES ${QOR_CORVASIN_WRAPPER} DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
