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

if(TARGET corvasin_net)
  set_target_properties(corvasin_net PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS corvasin_net LIBRARY DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()
if(TARGET CorvasinRes)
  install(TARGETS CorvasinRes LIBRARY DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()
if(DEFINED QOR_CORVASIN_WRAPPER)
  install(FILES ${QOR_CORVASIN_WRAPPER} DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

# The installed libcorvasin: the objects of the engine and of its windows linked again with an
# export list (cmake/corvasin.map), so that a program loading it sees the engine, not the
# platform layers.
# The build tree's libcorvasin exports everything: the tests reach into the engine, and
# every test and program of the tree shares its one copy of the platform's state.
if(TARGET corvasin)
  get_target_property(QOR_CORVASIN_LIBS corvasin LINK_LIBRARIES)
  get_target_property(QOR_CORVASIN_LINK_OPTIONS corvasin LINK_OPTIONS)
  add_library(corvasin_dist SHARED $<TARGET_OBJECTS:corvasin_engine> $<TARGET_OBJECTS:corvasin>)
  target_link_libraries(corvasin_dist PRIVATE ${QOR_CORVASIN_LIBS})
  target_link_options(corvasin_dist PRIVATE ${QOR_CORVASIN_LINK_OPTIONS}
                      "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/corvasin.map")
  set_target_properties(corvasin_dist PROPERTIES
    OUTPUT_NAME corvasin VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/corvasin-dist INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/corvasin.map)
endif()
if(TARGET corvasin_dist)
  install(TARGETS corvasin_dist LIBRARY DESTINATION ${QOR_INSTALL_ENGINE_DIR})
endif()
