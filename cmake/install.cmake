# Installation: the three programs, both codec builds with versioned names and
# the public headers, a pkg-config file per build, the CMake package
# (find_package(melod) gives melod::melod101 and melod::kestrel) and the man
# pages (man/CMakeLists.txt).
#
#   cmake --install build --prefix P
include(CMakePackageConfigHelpers)

# The installed programs reach the library folder by a path relative to their
# own folder, so that a prefix chosen at install time (or a moved one) works.
file(RELATIVE_PATH MELOD_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(MELOD_BIN_TO_LIB ${CMAKE_INSTALL_LIBDIR})
endif()
set_target_properties(melod-decode melod-info PROPERTIES INSTALL_RPATH "$ORIGIN/${MELOD_BIN_TO_LIB}")
# trellic loads a codec build beside itself first, then from the library
# folder by its SONAME (frontend/codec_binding.cpp; its tests see the same).
target_compile_definitions(trellic_core PUBLIC TRELLIC_LIBRARY_DIR="${MELOD_BIN_TO_LIB}"
                           TRELLIC_CODEC_SOVERSION="${PROJECT_VERSION_MAJOR}")

install(TARGETS trellic melod-decode melod-info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS melod101 kestrel EXPORT melod-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB MELOD_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/melod/*.h)
install(FILES ${MELOD_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/melod)

set(MELOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/melod)
install(EXPORT melod-targets NAMESPACE melod:: DESTINATION ${MELOD_CMAKE_DIR} FILE melodTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/melodConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/melodConfig.cmake
                              INSTALL_DESTINATION ${MELOD_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/melodConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/melodConfig.cmake
              ${CMAKE_BINARY_DIR}/package/melodConfigVersion.cmake
        DESTINATION ${MELOD_CMAKE_DIR})

# The pkg-config files: everything but the prefix is filled in now, the prefix
# at install time, so that the files name the prefix actually installed to
# (cmake --install --prefix P).
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(MELOD_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(MELOD_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(MELOD_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(MELOD_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(MELOD_PC_PREFIX "@MELOD_PC_PREFIX@")
set(MELOD_PC_VERSION ${PROJECT_VERSION})
set(MELOD_PC_DESCRIPTION_melod101 "Ogg Vorbis codec library (libmelod), reference build")
set(MELOD_PC_DESCRIPTION_kestrel "Ogg Vorbis codec library (libmelod), tuned build")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
foreach(build melod101 kestrel)
  set(MELOD_PC_NAME ${build})
  set(MELOD_PC_DESCRIPTION ${MELOD_PC_DESCRIPTION_${build}})
  set(pc_template ${CMAKE_BINARY_DIR}/pkgconfig/${build}.pc.in)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/melod.pc.in ${pc_template} @ONLY)
  install(CODE "set(MELOD_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc_file \"\$ENV{DESTDIR}${pc_dir}/${build}.pc\")
    message(STATUS \"Installing: \${pc_file}\")
    configure_file(\"${pc_template}\" \"\${pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")")
endforeach()
